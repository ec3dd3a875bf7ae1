import { useCallback, useSyncExternalStore } from "react";

// Per-track lyric offsets in local storage: one JSON object from track key to milliseconds.
// A zero offset is never stored. Read once, when first used; written after every change.

export const OFFSETS_KEY = "tavrel.lyricOffsets";
export const OFFSET_STEP_MS = 250;

export type Offsets = Readonly<Record<string, number>>;

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The stored offsets; anything unreadable is an empty object, and non-numbers are dropped. */
export function readOffsets(from: Storage | null = storage()): Offsets {
  try {
    const text = from?.getItem(OFFSETS_KEY);
    if (text == null) return {};
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
    const out: Record<string, number> = {};
    for (const [key, ms] of Object.entries(value)) {
      if (typeof ms === "number" && Number.isFinite(ms) && ms !== 0) out[key] = ms;
    }
    return out;
  } catch {
    return {};
  }
}

/** The offsets with one track's entry changed; 0 removes it. */
export function withOffset(offsets: Offsets, key: string, ms: number): Offsets {
  const out: Record<string, number> = { ...offsets };
  if (ms === 0 || !Number.isFinite(ms)) delete out[key];
  else out[key] = ms;
  return out;
}

export function writeOffsets(offsets: Offsets, to: Storage | null = storage()): void {
  try {
    to?.setItem(OFFSETS_KEY, JSON.stringify(offsets));
  } catch {
    // Full or unavailable storage: the offset still applies until the page restarts.
  }
}

let offsets: Offsets | null = null;
const listeners = new Set<() => void>();

function all(): Offsets {
  offsets ??= readOffsets();
  return offsets;
}

export function setLyricOffset(key: string, ms: number): void {
  const next = withOffset(all(), key, Math.round(ms));
  if (next[key] === all()[key]) return;
  offsets = next;
  writeOffsets(next);
  for (const l of listeners) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** `lyricOffsets`: the offset of a track and its setter. */
export function useLyricOffset(key: string | null): [number, (ms: number) => void] {
  const map = useSyncExternalStore(subscribe, all, all);
  const offset = key == null ? 0 : (map[key] ?? 0);
  const set = useCallback((ms: number) => key != null && setLyricOffset(key, ms), [key]);
  return [offset, set];
}

/** For tests: read the storage again on next use. */
export function reloadLyricOffsets(): void {
  offsets = null;
}
