import { useEffect, useReducer, useState } from "react";

// The change spotlight: which activity became newly interesting (its notify key changed) in the
// last few seconds. Fullscreen-hide mode brings that activity's bar view back for a moment.

export const SPOTLIGHT_HOLD_MS = 4000;

type Keyed = { id: string; notifyKey?: string };

export type SpotlightState = {
  /** id → notify key of the list last seen; null before the first list. */
  seen: ReadonlyMap<string, string | undefined> | null;
  signature: string;
  id: string | null;
  at: number;
};

export const initialSpotlight: SpotlightState = { seen: null, signature: "", id: null, at: 0 };

function signatureOf(list: readonly Keyed[]): string {
  return JSON.stringify(list.map((a) => [a.id, a.notifyKey ?? null]));
}

/**
 * One look at the list. The first list is only recorded. Afterwards, when the ids or keys
 * change, the first activity (in list order) with a key that differs from the recorded one (an
 * activity new to the list counts when it has a key) becomes the spotlight, stamped `now`.
 */
export function spotlightStep(state: SpotlightState, list: readonly Keyed[], now: number): SpotlightState {
  const signature = signatureOf(list);
  if (state.seen && signature === state.signature) return state;
  const seen = new Map(list.map((a) => [a.id, a.notifyKey]));
  if (!state.seen) return { ...state, seen, signature };
  const previous = state.seen;
  const changed = list.find((a) => a.notifyKey !== undefined && previous.get(a.id) !== a.notifyKey);
  return changed ? { seen, signature, id: changed.id, at: now } : { ...state, seen, signature };
}

/** The spotlight id while it is younger than the hold time. */
export function spotlightAt(state: SpotlightState, now: number, hold = SPOTLIGHT_HOLD_MS): string | null {
  return state.id != null && now - state.at < hold ? state.id : null;
}

/** `ChangeSpotlight` over the filtered list, re-rendering its user when the spotlight ends. */
export function useChangeSpotlight(list: readonly Keyed[], hold = SPOTLIGHT_HOLD_MS, clock: () => number = Date.now): string | null {
  // A state derived from the list: stepped during render, stored only when it changed.
  const [stored, setStored] = useState(initialSpotlight);
  const state = spotlightStep(stored, list, clock());
  if (state !== stored) setStored(state);
  const { id, at } = state;
  const [, expired] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (id == null) return;
    const left = at + hold - clock();
    if (left <= 0) return;
    const timer = setTimeout(expired, left);
    return () => clearTimeout(timer);
  }, [id, at, hold, clock]);
  return spotlightAt(state, clock(), hold);
}
