import { useCallback, useEffect, useRef, useState } from "react";
import { inShell, subscribe } from "../bridge";
import { osdFromPayload, osdTimeout, OSD_HOLD_MS, type Indicator } from "./osd";

export type OsdStore = {
  indicator: Indicator | null;
  /** Keeps the indicator up for at least 1.8 s from now. */
  hold(): void;
};

/**
 * `OsdStore`: each "osd" event replaces the indicator; it goes 1.8 s after the last event or
 * the last hold, whichever is later.
 */
export function useOsdStore(clock: () => number = () => performance.now()): OsdStore {
  const [indicator, setIndicator] = useState<Indicator | null>(null);
  const [holdUntil, setHoldUntil] = useState(0);
  const now = useRef(clock);
  now.current = clock;
  const nextId = useRef(1);

  useEffect(() => {
    if (!inShell()) return;
    const sub = subscribe("osd", (m) => {
      const payload = osdFromPayload(m.payload);
      if (payload) setIndicator({ ...payload, id: nextId.current++ } as Indicator);
    });
    return sub.close;
  }, []);

  const id = indicator?.id;
  useEffect(() => {
    if (id === undefined) return;
    const timer = setTimeout(() => setIndicator(null), osdTimeout(holdUntil, now.current()));
    return () => clearTimeout(timer);
  }, [id, holdUntil]);

  const hold = useCallback(() => setHoldUntil(now.current() + OSD_HOLD_MS), []);
  return { indicator, hold };
}
