import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MutableRefObject, type RefObject } from "react";
import { invoke } from "../bridge";

export type Rect = { x: number; y: number; w: number; h: number };
type Box = { x: number; y: number; width: number; height: number };

export const HIT_REGION_PADDING = 4;
const ZERO: Rect = { x: 0, y: 0, w: 0, h: 0 };

function signature(r: Rect): string {
  return `${Math.round(r.x)},${Math.round(r.y)},${Math.round(r.w)},${Math.round(r.h)}`;
}

/**
 * Decides what to send as the island's clickable rectangle. The zero rectangle sent on hiding
 * counts as the last one sent, so the first measurement after the island reappears is always
 * sent even when it equals the rectangle from before the hide.
 */
export class HitRegionTracker {
  private last: string | null = null;

  constructor(private readonly padding = HIT_REGION_PADDING) {}

  /** The island became hidden: the zero rectangle, every time. */
  hidden(): Rect {
    this.last = signature(ZERO);
    return { ...ZERO };
  }

  /** A measurement while shown: the padded rectangle, or null when its rounded form was sent last. */
  measured(box: Box): Rect | null {
    const sig = signature({ x: box.x, y: box.y, w: box.width, h: box.height });
    if (sig === this.last) return null;
    this.last = sig;
    const p = this.padding;
    return { x: box.x - p, y: box.y - p, w: box.width + 2 * p, h: box.height + 2 * p };
  }
}

function send(rect: Rect) {
  invoke("set_hit_region", { rect }).catch(() => {});
}

/**
 * Reports the watched row's rectangle with `set_hit_region`: at start, on size changes of the row,
 * on window resizes, when the island is shown again, and whenever the caller asks (the end of an
 * animation, a new view) since transforms change the rectangle without a resize.
 * Returns that `measure` function.
 */
export function useHitRegionReporter(
  row: RefObject<HTMLElement | null>,
  hidden: boolean,
  padding = HIT_REGION_PADDING,
): () => void {
  const [tracker] = useState(() => new HitRegionTracker(padding));
  const hiddenNow = useRef(hidden);

  const measure = useCallback(() => {
    const el = row.current;
    if (!el || hiddenNow.current) return;
    const r = tracker.measured(el.getBoundingClientRect());
    if (r) send(r);
  }, [row, tracker]);

  useLayoutEffect(() => {
    hiddenNow.current = hidden;
  }, [hidden]);

  useEffect(() => {
    if (hidden) send(tracker.hidden());
    else measure();
  }, [hidden, measure, tracker]);

  useEffect(() => {
    const el = row.current;
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "undefined" || !el ? null : new ResizeObserver(() => measure());
    if (el) observer?.observe(el);
    return () => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [row, measure]);

  return measure;
}

export type HitRegionReporterProps = {
  /** The row that holds the island and its bubbles. */
  target: RefObject<HTMLElement | null>;
  hidden: boolean;
  padding?: number;
  /** Receives the function that measures again (animation ends, a new view). */
  measureRef?: MutableRefObject<() => void>;
};

/** Reports the target's rectangle to the native side; draws nothing. */
export function HitRegionReporter({ target, hidden, padding = HIT_REGION_PADDING, measureRef }: HitRegionReporterProps) {
  const measure = useHitRegionReporter(target, hidden, padding);
  // Before the caller's own effects, which may ask for a measurement at once.
  useLayoutEffect(() => {
    if (measureRef) measureRef.current = measure;
  }, [measureRef, measure]);
  return null;
}
