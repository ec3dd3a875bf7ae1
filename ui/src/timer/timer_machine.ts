import { localized } from "../lang";
import { getPointer, isPlainObject, type SettingsTree } from "../settings/model";

// The timer and the Pomodoro cycle as pure functions of (state, action or clock, settings), so
// that every transition can be checked with a chosen `now`. The store around them keeps the
// state in local storage, ticks while running and plays the chime.

export type Phase = "work" | "short" | "long";
export type Pomo = { phase: Phase; round: number };

export type TimerState =
  | { status: "idle" }
  | { status: "running"; totalMs: number; endAt: number; label: string; pomo?: Pomo }
  | { status: "paused"; totalMs: number; remainingMs: number; label: string; pomo?: Pomo }
  | { status: "done"; label: string };

export const IDLE: TimerState = Object.freeze({ status: "idle" });

/** Minutes of each phase and the work rounds before a long break (0: never a long break). */
export type PomodoroSettings = { work: number; short: number; long: number; rounds: number };

export const POMODORO_DEFAULTS: PomodoroSettings = Object.freeze({ work: 25, short: 5, long: 15, rounds: 4 });

/** Completed work rounds, counting only while `date` is today (local "YYYY-MM-DD"). */
export type PomoCount = { date: string; count: number };

/** The last phase change: what comes next and how long it lasts. */
export type PhaseChange = { id: number; next: Pomo; minutes: number };

export type TimerAction =
  | { type: "start"; minutes: number; label?: string }
  | { type: "startPomodoro" }
  | { type: "skip" }
  | { type: "toggle" }
  | { type: "addMinute" }
  | { type: "stop" };

const MINUTE = 60_000;

/**
 * The `pomodoro` settings as the timer uses them. A stored length that is not a finite number
 * above 0 would give a timer that never ends (an end of NaN), so it counts as its default; the
 * rounds are a whole number from 0 up, else the default.
 */
export function pomodoroSettings(tree: SettingsTree): PomodoroSettings {
  const length = (key: "work" | "short" | "long") => {
    const v = getPointer(tree, `/pomodoro/${key}`);
    return typeof v === "number" && Number.isFinite(v) && v > 0 ? v : POMODORO_DEFAULTS[key];
  };
  const r = getPointer(tree, "/pomodoro/rounds");
  const rounds = typeof r === "number" && Number.isFinite(r) && r >= 0 ? Math.floor(r) : POMODORO_DEFAULTS.rounds;
  return { work: length("work"), short: length("short"), long: length("long"), rounds };
}

const two = (n: number) => String(n).padStart(2, "0");

/** The local date of `now` as "YYYY-MM-DD". */
export function localDateKey(now: number): string {
  const d = new Date(now);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function countToday(count: PomoCount, now: number): number {
  return count.date === localDateKey(now) ? count.count : 0;
}

export function phaseLabel(phase: Phase): string {
  switch (phase) {
    case "work":
      return localized("Focus", "Odak");
    case "short":
      return localized("Break", "Mola");
    case "long":
      return localized("Long break", "Uzun mola");
  }
}

export const isBreak = (pomo: Pomo | undefined | null) => pomo != null && pomo.phase !== "work";

/** The theme colour of the timer: green during a break, else orange. */
export const timerColor = (pomo: Pomo | undefined | null) => (isBreak(pomo) ? "var(--green)" : "var(--orange)");

export function phaseMinutes(phase: Phase, settings: PomodoroSettings): number {
  return settings[phase];
}

/** A phase starting at `now`, its length read from the settings at this moment. */
export function startPhase(pomo: Pomo, now: number, settings: PomodoroSettings): TimerState {
  const totalMs = phaseMinutes(pomo.phase, settings) * MINUTE;
  return { status: "running", totalMs, endAt: now + totalMs, label: phaseLabel(pomo.phase), pomo };
}

/** The phase after `pomo`: a long break every `rounds` work rounds (never with 0 rounds). */
export function nextPomo(pomo: Pomo, rounds: number): Pomo {
  if (pomo.phase === "work") {
    const long = rounds > 0 && pomo.round % rounds === 0;
    return { phase: long ? "long" : "short", round: pomo.round };
  }
  return { phase: "work", round: pomo.phase === "long" ? 1 : pomo.round + 1 };
}

export function timerReducer(state: TimerState, action: TimerAction, now: number, settings: PomodoroSettings): TimerState {
  switch (action.type) {
    case "start": {
      if (!(Number.isFinite(action.minutes) && action.minutes > 0)) return state;
      const totalMs = action.minutes * MINUTE;
      return { status: "running", totalMs, endAt: now + totalMs, label: action.label ?? localized("Timer", "Zamanlayıcı") };
    }
    case "startPomodoro":
      return startPhase({ phase: "work", round: 1 }, now, settings);
    case "skip":
      if ((state.status === "running" || state.status === "paused") && state.pomo) {
        return { status: "running", totalMs: state.totalMs, endAt: now, label: state.label, pomo: state.pomo };
      }
      return state;
    case "toggle":
      if (state.status === "running") {
        const { endAt: _end, ...rest } = state;
        return { ...rest, status: "paused", remainingMs: Math.max(0, state.endAt - now) };
      }
      if (state.status === "paused") {
        const { remainingMs: _left, ...rest } = state;
        return { ...rest, status: "running", endAt: now + state.remainingMs };
      }
      return state;
    case "addMinute":
      if (state.status === "running") return { ...state, totalMs: state.totalMs + MINUTE, endAt: state.endAt + MINUTE };
      if (state.status === "paused") return { ...state, totalMs: state.totalMs + MINUTE, remainingMs: state.remainingMs + MINUTE };
      return state;
    case "stop":
      return IDLE;
  }
}

export type Ending = {
  state: TimerState;
  /** The chime's order: rising before work and for a finished timer, falling before a break. */
  chime: "rising" | "falling";
  /** Set when a Pomodoro moved on. */
  change: PhaseChange | null;
  /** The new day count after a work phase. */
  count: PomoCount | null;
};

/** What happens when a running timer has reached its end at `now`; null while it has not. */
export function advance(state: TimerState, now: number, settings: PomodoroSettings, count: PomoCount): Ending | null {
  if (state.status !== "running" || now < state.endAt) return null;
  if (!state.pomo) return { state: { status: "done", label: state.label }, chime: "rising", change: null, count: null };
  const next = nextPomo(state.pomo, settings.rounds);
  const newCount = state.pomo.phase === "work" ? { date: localDateKey(now), count: countToday(count, now) + 1 } : null;
  return {
    state: startPhase(next, now, settings),
    chime: next.phase === "work" ? "rising" : "falling",
    change: { id: now, next, minutes: phaseMinutes(next.phase, settings) },
    count: newCount,
  };
}

export function remainingMs(state: TimerState, now: number): number {
  if (state.status === "running") return Math.max(0, state.endAt - now);
  if (state.status === "paused") return state.remainingMs;
  return 0;
}

export function timerProgress(state: TimerState, now: number): number {
  if (state.status !== "running" && state.status !== "paused") return 1;
  if (!(state.totalMs > 0)) return 1;
  return Math.min(1, Math.max(0, 1 - remainingMs(state, now) / state.totalMs));
}

/** "25:00", "1:01:00", "1:00" for 59.5 s: whole seconds rounded up. */
export function formatCountdown(ms: number): string {
  const t = Math.max(0, Math.ceil((Number.isFinite(ms) ? ms : 0) / 1000));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export type DotLook = "done" | "current" | "pulsing" | "ahead";

/** One look per round of the cycle; none with 0 rounds. */
export function pomodoroDots(pomo: Pomo, rounds: number): DotLook[] {
  if (!(rounds > 0)) return [];
  const c = ((pomo.round - 1) % rounds) + 1;
  return Array.from({ length: rounds }, (_, i) => {
    const a = i + 1;
    if (a < c) return "done";
    if (a === c) return isBreak(pomo) ? "current" : "pulsing";
    return "ahead";
  });
}

// What local storage may hold: anything else counts as the default.

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function validPomo(v: unknown): v is Pomo {
  return (
    isPlainObject(v) &&
    (v.phase === "work" || v.phase === "short" || v.phase === "long") &&
    finite(v.round) &&
    Number.isInteger(v.round) &&
    v.round >= 1
  );
}

export function validTimerState(v: unknown): v is TimerState {
  if (!isPlainObject(v)) return false;
  const pomoOk = v.pomo === undefined || validPomo(v.pomo);
  switch (v.status) {
    case "idle":
      return true;
    case "running":
      return finite(v.totalMs) && v.totalMs >= 0 && finite(v.endAt) && typeof v.label === "string" && pomoOk;
    case "paused":
      return finite(v.totalMs) && v.totalMs >= 0 && finite(v.remainingMs) && v.remainingMs >= 0 && typeof v.label === "string" && pomoOk;
    case "done":
      return typeof v.label === "string";
    default:
      return false;
  }
}

export function validPomoCount(v: unknown): v is PomoCount {
  return isPlainObject(v) && typeof v.date === "string" && finite(v.count) && v.count >= 0;
}
