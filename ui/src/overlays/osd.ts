// The system indicators as the page keeps them: the "osd" payloads, checked, and the small
// rules their views follow.

export type LockKey = "caps" | "num" | "scroll";

export type Indicator =
  | { id: number; kind: "volume"; level: number; muted: boolean }
  | { id: number; kind: "lock"; key: LockKey; on: boolean }
  | { id: number; kind: "battery"; percent: number; charging: boolean };

type Payload = Indicator extends infer I ? (I extends unknown ? Omit<I, "id"> : never) : never;

export const OSD_HOLD_MS = 1800;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** An "osd" payload, or null when it is not one. A volume level that is not a number reads 0. */
export function osdFromPayload(raw: unknown): Payload | null {
  if (!isObject(raw)) return null;
  switch (raw.kind) {
    case "volume": {
      if (typeof raw.muted !== "boolean") return null;
      const level = typeof raw.level === "number" && Number.isFinite(raw.level) ? clamp01(raw.level) : 0;
      return { kind: "volume", level, muted: raw.muted };
    }
    case "lock":
      if ((raw.key !== "caps" && raw.key !== "num" && raw.key !== "scroll") || typeof raw.on !== "boolean") return null;
      return { kind: "lock", key: raw.key, on: raw.on };
    case "battery": {
      if (typeof raw.percent !== "number" || !Number.isFinite(raw.percent) || typeof raw.charging !== "boolean") return null;
      return { kind: "battery", percent: Math.round(Math.min(100, Math.max(0, raw.percent))), charging: raw.charging };
    }
    default:
      return null;
  }
}

/** How long the indicator stays from now: 1.8 s, or until the hold time if that is later. */
export const osdTimeout = (holdUntil: number, now: number) => Math.max(OSD_HOLD_MS, holdUntil - now);

/** The level under a pointer at `x` on a track from `left`, `width` wide. */
export function levelFromPointer(x: number, left: number, width: number): number {
  if (!(width > 0)) return 0;
  return clamp01((x - left) / width);
}

/** Opacity of the speaker's small and large waves. */
export function waveOpacities(level: number): [small: number, large: number] {
  return [level > 0 ? 1 : 0.2, level > 0.5 ? 1 : 0.2];
}

/** The volume value: a dash when muted, else the percentage. */
export const volumeText = (level: number, muted: boolean) => (muted ? "—" : String(Math.round(level * 100)));

export function batteryColour(percent: number, charging: boolean): string {
  if (charging) return "var(--green)";
  if (percent <= 20) return "var(--red)";
  return "var(--text)";
}

export const LOCK_LABELS: Record<LockKey, string> = { caps: "Caps Lock", num: "Num Lock", scroll: "Scroll Lock" };
