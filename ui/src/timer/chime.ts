// The three-tone chime of a finished timer or a Pomodoro phase change, made with Web Audio
// oscillators so that the page ships no sound file.

export const CHIME_TONES = [880, 1174.66, 1567.98] as const;
export const CHIME_SPACING_S = 0.16;
export const CHIME_CLOSE_MS = 1500;

type Param = {
  value: number;
  setValueAtTime(value: number, time: number): unknown;
  linearRampToValueAtTime(value: number, time: number): unknown;
  exponentialRampToValueAtTime(value: number, time: number): unknown;
};
type Node = { connect(to: unknown): unknown };
type Oscillator = Node & { type: string; frequency: Param; start(time: number): void; stop(time: number): void };
type Gain = Node & { gain: Param };

/** The part of an `AudioContext` the chime uses (a recording fake in tests). */
export type ChimeContext = {
  readonly currentTime: number;
  readonly destination: unknown;
  createOscillator(): Oscillator;
  createGain(): Gain;
  close(): Promise<void>;
};

function newContext(): ChimeContext | null {
  const Ctor = typeof window === "undefined" ? undefined : (window.AudioContext as unknown as (new () => ChimeContext) | undefined);
  return Ctor ? new Ctor() : null;
}

/**
 * `playChime`: rising 880, 1174.66, 1567.98 Hz (falling when `reverse`), 0.16 s apart; each tone
 * rises to 0.18 in 20 ms, fades to 0.001 by 0.5 s and stops at 0.55 s. The context is closed
 * 1.5 s after the call. Without sound (no context, a refused one) nothing happens.
 */
export function playChime(
  reverse: boolean,
  make: () => ChimeContext | null = newContext,
  later: (run: () => void, ms: number) => unknown = setTimeout,
): void {
  let ctx: ChimeContext | null;
  try {
    ctx = make();
  } catch {
    return;
  }
  if (!ctx) return;
  const context = ctx;
  try {
    const tones = reverse ? [...CHIME_TONES].reverse() : [...CHIME_TONES];
    // Read once: the context's clock runs on while the tones are being set up.
    const base = context.currentTime;
    tones.forEach((frequency, n) => {
      const t = base + CHIME_SPACING_S * n;
      const osc = context.createOscillator();
      const gain = context.createGain();
      osc.type = "sine";
      osc.frequency.value = frequency;
      gain.gain.setValueAtTime(0, t);
      gain.gain.linearRampToValueAtTime(0.18, t + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.001, t + 0.5);
      osc.connect(gain);
      gain.connect(context.destination);
      osc.start(t);
      osc.stop(t + 0.55);
    });
  } catch {
    // A context that refuses a node plays what it has; it is still closed below.
  }
  later(() => void context.close().catch(() => {}), CHIME_CLOSE_MS);
}
