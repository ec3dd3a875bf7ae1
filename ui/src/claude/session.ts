// Claude Code sessions as the hook posts describe them. A post is whatever JSON a local sender
// gave the endpoint, so every field is checked for its type before it is used.

import type { ClaudeStatus } from "../activities/activity";

export type ClaudeSession = {
  id: string;
  project: string;
  status: ClaudeStatus;
  /** The hook's message, while waiting. */
  message?: string;
  /** When the session entered its current status (Unix ms). */
  since: number;
  /** When the last hook that changed it arrived (Unix ms). */
  lastEvent: number;
};

export type SessionMap = ReadonlyMap<string, ClaudeSession>;

export const DONE_VISIBLE_MS = 8_000;
export const STALE_AFTER_MS = 600_000;
// A local sender could post endless session ids; past this many the least recently changed go.
export const MAX_SESSIONS = 64;

const WORKING_EVENTS = new Set(["UserPromptSubmit", "PreToolUse", "PostToolUse"]);
const PERMISSION_WORDS = /permission|izin/i;

// "İZİN" is how Turkish writes "izin" in capitals, which a plain case-insensitive test misses.
const asksPermission = (message: string) => PERMISSION_WORDS.test(message) || message.toLocaleLowerCase("tr").includes("izin");

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

/** The last non-empty part of a working folder, split at either slash. */
export function projectOf(cwd: unknown): string {
  const parts = (text(cwd) ?? "").split(/[/\\]/).filter((p) => p !== "");
  return parts.at(-1) ?? "Claude Code";
}

type Change = { kind: "set"; status: ClaudeStatus; message?: string } | { kind: "remove" } | null;

function changeFor(hook: Record<string, unknown>): Change {
  const event = text(hook.hook_event_name);
  if (event === undefined) return null;
  if (WORKING_EVENTS.has(event)) return { kind: "set", status: "working" };
  if (event === "Notification") {
    const message = text(hook.message);
    const permission = hook.notification_type === "permission_prompt" || (message !== undefined && asksPermission(message));
    return permission ? { kind: "set", status: "waiting", message } : null;
  }
  if (event === "Stop") return { kind: "set", status: "done" };
  if (event === "SessionEnd") return { kind: "remove" };
  return null;
}

/**
 * `claudeSessionReducer`: the map after one hook payload at `now`. A payload that is not an
 * object, or has no non-empty string `session_id`, changes nothing; so does an event that means
 * nothing here. Unchanged input gives back the same map.
 */
export function claudeSessionReducer(map: SessionMap, payload: unknown, now: number): SessionMap {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return map;
  const hook = payload as Record<string, unknown>;
  const id = text(hook.session_id);
  if (!id) return map;
  const change = changeFor(hook);
  if (!change) return map;
  if (change.kind === "remove") {
    if (!map.has(id)) return map;
    const next = new Map(map);
    next.delete(id);
    return next;
  }
  const old = map.get(id);
  const session: ClaudeSession = {
    id,
    project: projectOf(hook.cwd),
    status: change.status,
    since: old && old.status === change.status ? old.since : now,
    lastEvent: now,
  };
  if (change.status === "waiting" && change.message !== undefined) session.message = change.message;
  const next = new Map(map);
  next.delete(id);
  next.set(id, session);
  if (next.size > MAX_SESSIONS) {
    const oldest = [...next.values()].reduce((a, b) => (b.lastEvent < a.lastEvent ? b : a));
    next.delete(oldest.id);
  }
  return next;
}

export function isVisible(s: ClaudeSession, now: number): boolean {
  return s.status === "done" ? now - s.since < DONE_VISIBLE_MS : now - s.lastEvent < STALE_AFTER_MS;
}

const statusRank: Record<ClaudeStatus, number> = { waiting: 0, working: 1, done: 2 };

/** The session to show at `now`: waiting before working before done, then the latest hook. */
export function shownSession(map: SessionMap, now: number): ClaudeSession | null {
  let best: ClaudeSession | null = null;
  for (const s of map.values()) {
    if (!isVisible(s, now)) continue;
    if (!best || statusRank[s.status] < statusRank[best.status] || (s.status === best.status && s.lastEvent > best.lastEvent)) best = s;
  }
  return best;
}
