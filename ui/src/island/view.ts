import type { ReactNode } from "react";

/** What the island shows: a change of `key` cross-fades the content. */
export type IslandView = {
  key: string;
  width: number;
  /** CSS pixels, or "auto": the content's measured height. */
  height: number | "auto";
  /** Corner radius; absent means half the resolved height (a pill). */
  radius?: number;
  /** Outer glow colour; absent means fully transparent. */
  glow?: string;
  content: ReactNode;
};

export type Bubble = {
  key: string;
  content: ReactNode;
  onClick(): void;
  /** The bubble's name for assistive technology (its content is an icon). */
  label?: string;
};

/** The height an "auto" view waits at until its content has reported one. */
export const AUTO_FALLBACK_HEIGHT = 180;

export type HeightReport = { key: string; height: number };

export function resolvedHeight(view: Pick<IslandView, "key" | "height">, measured: HeightReport | null): number {
  if (view.height !== "auto") return view.height;
  return measured && measured.key === view.key ? measured.height : AUTO_FALLBACK_HEIGHT;
}

export function resolvedRadius(view: Pick<IslandView, "radius">, height: number): number {
  return view.radius ?? height / 2;
}

export function shapeShadow(glow: string | undefined): string {
  return `0 8px 24px rgba(0,0,0,0.35), 0 0 18px ${glow ?? "rgba(0,0,0,0)"}`;
}

type Size = { width: number; height: number };

/**
 * A size on its way to `target`, held inside the `room` the window leaves, so a spring that
 * overshoots near the window's edge is not cut by it. A target larger than the room is still
 * reached: only the overshoot past both is held back.
 */
export function keptInside(value: number, target: number, room: number): number {
  return Math.min(value, Math.max(target, room));
}

/**
 * How far the shape has grown towards a new view since the view changed, from 0 to 1: the
 * least of the fractions covered by each dimension that grows (one that stays or shrinks counts
 * as done). The entering content is never more visible than this, so it cannot show inside the
 * old, smaller shape.
 */
export function growthProgress(from: Size, now: Size, to: Size): number {
  let progress = 1;
  for (const k of ["width", "height"] as const) {
    const distance = to[k] - from[k];
    if (!(distance > 0.5)) continue;
    const covered = (now[k] - from[k]) / distance;
    progress = Math.min(progress, Number.isFinite(covered) ? Math.max(0, Math.min(1, covered)) : 0);
  }
  return progress;
}
