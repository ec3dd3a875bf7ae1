const RADIUS = 8;
export const RING_CIRCUMFERENCE = 2 * Math.PI * RADIUS;

/** The dash offset that leaves clamp(progress, 0, 1) of the circle drawn. */
export function ringDashOffset(progress: number): number {
  const p = Number.isFinite(progress) ? Math.min(1, Math.max(0, progress)) : 0;
  return RING_CIRCUMFERENCE * (1 - p);
}

export type ProgressRingProps = { progress: number; size?: number; color?: string };

export function ProgressRing({ progress, size = 20, color = "currentColor" }: ProgressRingProps) {
  return (
    <svg
      viewBox="0 0 20 20"
      width={size}
      height={size}
      style={{ transform: "rotate(-90deg)", flex: "none" }}
      aria-hidden="true"
    >
      <circle cx="10" cy="10" r={RADIUS} fill="none" stroke={color} strokeWidth="3" opacity="0.22" />
      <circle
        className="progress-ring-arc"
        cx="10"
        cy="10"
        r={RADIUS}
        fill="none"
        stroke={color}
        strokeWidth="3"
        strokeLinecap="round"
        strokeDasharray={RING_CIRCUMFERENCE}
        strokeDashoffset={ringDashOffset(progress)}
        // A zero-length dash would still draw its round caps as a dot.
        strokeOpacity={ringDashOffset(progress) >= RING_CIRCUMFERENCE ? 0 : 1}
      />
    </svg>
  );
}
