// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  claudeSessionReducer,
  DONE_VISIBLE_MS,
  MAX_SESSIONS,
  projectOf,
  shownSession,
  STALE_AFTER_MS,
  type ClaudeSession,
  type SessionMap,
} from "./session";

const hook = (hook_event_name: string, extra: Record<string, unknown> = {}) => ({
  session_id: "s1",
  cwd: "/home/ada/work/tavrel",
  hook_event_name,
  ...extra,
});

/** Runs hooks at the given times; returns the final map. */
function run(steps: [number, unknown][], start: SessionMap = new Map()): SessionMap {
  return steps.reduce((map, [t, payload]) => claudeSessionReducer(map, payload, t), start);
}

describe("claudeSessionReducer", () => {
  const permission = hook("Notification", { notification_type: "permission_prompt", message: "Claude needs your approval for Bash" });
  it.each<[string, [number, unknown][], Partial<ClaudeSession> | null]>([
    ["a prompt starts work", [[10, hook("UserPromptSubmit")]], { status: "working", since: 10, lastEvent: 10, project: "tavrel" }],
    [
      "work keeps its start while tools run",
      [
        [10, hook("PreToolUse")],
        [20, hook("PostToolUse")],
      ],
      { status: "working", since: 10, lastEvent: 20 },
    ],
    [
      "a permission prompt waits, with its message",
      [
        [10, hook("PreToolUse")],
        [30, permission],
      ],
      { status: "waiting", since: 30, lastEvent: 30, message: "Claude needs your approval for Bash" },
    ],
    [
      "a notification of another type that asks for izin also waits",
      [
        [10, hook("PreToolUse")],
        [30, hook("Notification", { notification_type: "other", message: "Bu komut için İZİN gerekiyor" })],
      ],
      { status: "waiting", message: "Bu komut için İZİN gerekiyor" },
    ],
    [
      "any other notification changes nothing at all",
      [
        [10, hook("PreToolUse")],
        [30, hook("Notification", { notification_type: "idle_prompt", message: "Claude is waiting for your input" })],
      ],
      { status: "working", since: 10, lastEvent: 10 },
    ],
    [
      "after waiting, work drops the message",
      [
        [30, permission],
        [40, hook("PostToolUse")],
      ],
      { status: "working", since: 40, message: undefined },
    ],
    [
      "Stop is done",
      [
        [10, hook("PreToolUse")],
        [50, hook("Stop")],
      ],
      { status: "done", since: 50 },
    ],
    [
      "SessionEnd removes it",
      [
        [10, hook("PreToolUse")],
        [50, hook("SessionEnd")],
      ],
      null,
    ],
    [
      "an unknown event changes nothing",
      [
        [10, hook("PreToolUse")],
        [50, hook("SubagentStop")],
      ],
      { status: "working", lastEvent: 10 },
    ],
    ["no cwd gives the default project", [[10, { session_id: "s1", hook_event_name: "Stop" }]], { project: "Claude Code" }],
    ["a Windows folder with a trailing separator", [[10, hook("Stop", { cwd: "C:\\Users\\ada\\proj\\" })]], { project: "proj" }],
    [
      "the project follows the latest hook's folder",
      [
        [10, hook("PreToolUse")],
        [20, hook("PreToolUse", { cwd: "/srv/other" })],
      ],
      { project: "other", since: 10 },
    ],
  ])("%s", (_name, steps, want) => {
    const session = run(steps).get("s1") ?? null;
    if (want === null) expect(session).toBeNull();
    else expect(session).toMatchObject(Object.fromEntries(Object.entries(want).filter(([, v]) => v !== undefined)));
    if (want && "message" in want && want.message === undefined) expect(session).not.toHaveProperty("message");
  });

  // Whatever a local sender posts must leave the map as it was, or make a well-typed session.
  it.each<[string, unknown]>([
    ["null", null],
    ["a number", 42],
    ["a string", "Stop"],
    ["an array", [hook("Stop")]],
    ["a numeric session id", { ...hook("Stop"), session_id: 7 }],
    ["an empty session id", { ...hook("Stop"), session_id: "" }],
    ["an object session id", { ...hook("Stop"), session_id: { toString: "x" } }],
    ["a numeric event name", { ...hook("Stop"), hook_event_name: 3 }],
    ["no event name", { session_id: "s1" }],
  ])("ignores a payload that is %s", (_name, payload) => {
    const before: SessionMap = new Map();
    expect(claudeSessionReducer(before, payload, 1)).toBe(before);
  });

  it("reads wrongly typed fields as missing", () => {
    let deep: unknown = "x";
    for (let i = 0; i < 100_000; i++) deep = { a: deep };
    const map = run([[5, { session_id: "s1", hook_event_name: "Notification", notification_type: "permission_prompt", cwd: deep, message: deep }]]);
    expect(map.get("s1")).toEqual({ id: "s1", project: "Claude Code", status: "waiting", since: 5, lastEvent: 5 });
    const other = run([[5, { session_id: "s1", hook_event_name: "Notification", message: ["permission"] }]]);
    expect(other.size).toBe(0);
  });

  it("keeps at most a bounded number of sessions, dropping the least recently changed", () => {
    const steps: [number, unknown][] = [];
    for (let i = 0; i <= MAX_SESSIONS; i++) steps.push([i, { ...hook("PreToolUse"), session_id: `s${i}` }]);
    const map = run(steps);
    expect(map.size).toBe(MAX_SESSIONS);
    expect(map.has("s0")).toBe(false);
    expect(map.has(`s${MAX_SESSIONS}`)).toBe(true);
  });
});

describe("projectOf", () => {
  it.each([
    ["/a/b/c", "c"],
    ["c:\\x\\y", "y"],
    ["/", "Claude Code"],
    ["", "Claude Code"],
    [undefined, "Claude Code"],
  ])("%s gives %s", (cwd, want) => expect(projectOf(cwd)).toBe(want));
});

describe("shownSession", () => {
  const session = (id: string, status: ClaudeSession["status"], since: number, lastEvent = since): ClaudeSession => ({
    id,
    project: id,
    status,
    since,
    lastEvent,
  });
  const map = (...list: ClaudeSession[]): SessionMap => new Map(list.map((s) => [s.id, s]));

  it.each<[string, SessionMap, number, string | null]>([
    ["waiting wins over a newer working session", map(session("w", "waiting", 100), session("k", "working", 900)), 1000, "w"],
    ["within a status the latest hook wins", map(session("a", "working", 100), session("b", "working", 200)), 1000, "b"],
    ["working wins over done", map(session("d", "done", 900), session("k", "working", 100)), 1000, "k"],
    ["done shows just under 8 s", map(session("d", "done", 0)), DONE_VISIBLE_MS - 1, "d"],
    ["done is gone at 8 s", map(session("d", "done", 0)), DONE_VISIBLE_MS, null],
    ["working goes after 10 minutes without a hook", map(session("k", "working", 0)), STALE_AFTER_MS, null],
    ["waiting stays just under 10 minutes", map(session("w", "waiting", 0)), STALE_AFTER_MS - 1, "w"],
    ["a stale session gives way to a visible done one", map(session("k", "working", 0), session("d", "done", STALE_AFTER_MS)), STALE_AFTER_MS + 1, "d"],
    ["nothing known", map(), 0, null],
  ])("%s", (_name, m, now, want) => expect(shownSession(m, now)?.id ?? null).toBe(want));

  it("brings a stale session back with its next hook, the map having kept it", () => {
    let m = run([[0, hook("PreToolUse")]]);
    expect(shownSession(m, STALE_AFTER_MS)).toBeNull();
    m = claudeSessionReducer(m, hook("PostToolUse"), STALE_AFTER_MS + 5);
    expect(shownSession(m, STALE_AFTER_MS + 5)).toMatchObject({ id: "s1", status: "working", since: 0 });
  });
});
