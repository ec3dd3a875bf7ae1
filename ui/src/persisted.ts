import { useCallback, useState } from "react";

// Page-only values in the web view's local storage, as JSON text under keys beginning
// "tavrel.". Reading never throws (no storage, bad JSON, a value the owner rejects: the
// default); a failed write is ignored.

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readStored<T>(
  key: string,
  fallback: T,
  accept?: (value: unknown) => boolean,
  from: Storage | null = storage(),
): T {
  try {
    const text = from?.getItem(key);
    if (text == null) return fallback;
    const value: unknown = JSON.parse(text);
    return accept && !accept(value) ? fallback : (value as T);
  } catch {
    return fallback;
  }
}

export function writeStored(key: string, value: unknown, to: Storage | null = storage()): void {
  try {
    to?.setItem(key, JSON.stringify(value));
  } catch {
    // Full or unavailable storage: the value lives on in page memory.
  }
}

/**
 * A local-storage value read once, when its owner is created, with a setter that writes it back.
 * Two owners of one key do not see each other's changes.
 */
export function persistedState<T>(
  key: string,
  fallback: T,
  accept?: (value: unknown) => boolean,
): [T, (next: T | ((prev: T) => T)) => void] {
  const [value, setValue] = useState<T>(() => readStored(key, fallback, accept));
  const set = useCallback(
    (next: T | ((prev: T) => T)) => {
      setValue((prev) => {
        const v = typeof next === "function" ? (next as (p: T) => T)(prev) : next;
        writeStored(key, v);
        return v;
      });
    },
    [key],
  );
  return [value, set];
}
