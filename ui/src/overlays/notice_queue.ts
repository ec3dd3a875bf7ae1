import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";

/** A short two-line note with an icon, fed into the one queue by several sources. */
export type Notice = {
  /** Given by the queue, counting from 1. */
  id: number;
  icon: ReactNode;
  title: string;
  subtitle?: string;
  /** A six-digit hex colour for the title; the island glows in it at 40%. */
  accent?: string;
  /** How long the notice stays at the head; 4,500 ms when absent. */
  durationMs?: number;
};

export type NoticeInput = Omit<Notice, "id">;

export const NOTICE_DURATION_MS = 4500;
export const NOTICE_DUPLICATE_MS = 8000;
export const NOTICE_LIMIT = 4;

export type NoticeState = {
  items: Notice[];
  /** Duplicate key -> when a notice with that key was last accepted. */
  accepted: Map<string, number>;
  nextId: number;
};

export const emptyNotices = (): NoticeState => ({ items: [], accepted: new Map(), nextId: 1 });

export const duplicateKey = (n: Pick<Notice, "title" | "subtitle">) => `${n.title}|${n.subtitle ?? ""}`;

export const noticeDuration = (n: Pick<Notice, "durationMs">) => n.durationMs ?? NOTICE_DURATION_MS;

/**
 * Appends a notice unless the same title and subtitle were accepted less than 8 s ago; only the
 * last four are kept, so a fifth drops the oldest even while it is on screen. Returns the same
 * state when the notice is dropped.
 */
export function pushNotice(state: NoticeState, notice: NoticeInput, now: number): NoticeState {
  const key = duplicateKey(notice);
  const last = state.accepted.get(key);
  if (last !== undefined && now - last < NOTICE_DUPLICATE_MS) return state;
  const accepted = new Map<string, number>();
  // Older entries cannot drop anything any more.
  for (const [k, at] of state.accepted) if (now - at < NOTICE_DUPLICATE_MS) accepted.set(k, at);
  accepted.set(key, now);
  const items = [...state.items, { ...notice, id: state.nextId }].slice(-NOTICE_LIMIT);
  return { items, accepted, nextId: state.nextId + 1 };
}

export function dropHead(state: NoticeState, id?: number): NoticeState {
  if (state.items.length === 0) return state;
  if (id !== undefined && state.items[0].id !== id) return state;
  return { ...state, items: state.items.slice(1) };
}

export type NoticeQueue = {
  head: Notice | null;
  push(notice: NoticeInput): void;
  dismiss(): void;
};

/**
 * `NoticeQueue`: the head is shown for its duration, then the next one. The head's timer is
 * keyed by its id, so a push behind it does not restart it.
 */
export function useNoticeQueue(clock: () => number = () => performance.now()): NoticeQueue {
  const [state, setState] = useState(emptyNotices);
  const now = useRef(clock);
  now.current = clock;
  const head = state.items[0] ?? null;
  const headId = head?.id;
  const headDuration = head ? noticeDuration(head) : 0;
  useEffect(() => {
    if (headId === undefined) return;
    const timer = setTimeout(() => setState((s) => dropHead(s, headId)), headDuration);
    return () => clearTimeout(timer);
  }, [headId, headDuration]);
  const push = useCallback((notice: NoticeInput) => setState((s) => pushNotice(s, notice, now.current())), []);
  const dismiss = useCallback(() => setState((s) => dropHead(s)), []);
  return { head, push, dismiss };
}
