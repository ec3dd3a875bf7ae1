import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../lang";
import { mergeSettings } from "../settings/model";
import { playChime, type ChimeContext } from "./chime";
import {
  advance,
  formatCountdown,
  localDateKey,
  pomodoroDots,
  pomodoroSettings,
  remainingMs,
  timerProgress,
  timerReducer,
  validTimerState,
  type PomoCount,
  type PomodoroSettings,
  type TimerState,
} from "./timer_machine";
import { POMO_COUNT_KEY, TIMER_KEY, TIMER_TICK_MS, TimerStore } from "./timer_store";

const MIN = 60_000;
const S: PomodoroSettings = { work: 25, short: 5, long: 15, rounds: 4 };
// A fixed local noon, far from midnight.
const T0 = new Date(2026, 2, 10, 12, 0, 0).getTime();

afterEach(() => {
  setLanguage("en");
  vi.useRealTimers();
});

/** A Storage over a plain map. */
function memoryStorage(init: Record<string, string> = {}): Storage {
  const m = new Map(Object.entries(init));
  return {
    get length() {
      return m.size;
    },
    clear: () => m.clear(),
    getItem: (k) => m.get(k) ?? null,
    key: (i) => [...m.keys()][i] ?? null,
    removeItem: (k) => void m.delete(k),
    setItem: (k, v) => void m.set(k, String(v)),
  };
}

describe("formatCountdown", () => {
  it.each([
    [25 * MIN, "25:00"],
    [61 * MIN, "1:01:00"],
    [59_500, "1:00"],
    [59_000, "0:59"],
    [1, "0:01"],
    [0, "0:00"],
    [-5000, "0:00"],
    [NaN, "0:00"],
    [10 * 3600_000 + 5_000, "10:00:05"],
  ])("%d ms reads %s", (ms, text) => expect(formatCountdown(ms)).toBe(text));
});

describe("the Pomodoro cycle", () => {
  it("runs work 1, short, ... work 4, long, work 1, counting every work phase", () => {
    let now = T0;
    let state = timerReducer({ status: "idle" }, { type: "startPomodoro" }, now, S);
    let count: PomoCount = { date: "", count: 0 };
    const seen: string[] = [];
    const chimes: string[] = [];
    for (let i = 0; i < 8; i++) {
      if (state.status !== "running") throw new Error("not running");
      seen.push(`${state.pomo!.phase}${state.pomo!.round}`);
      now = state.endAt;
      expect(advance(state, now - 1, S, count)).toBeNull();
      const end = advance(state, now, S, count)!;
      if (end.count) count = end.count;
      chimes.push(end.chime);
      expect(end.change!.id).toBe(now);
      state = end.state;
    }
    seen.push(`${(state as { pomo: { phase: string; round: number } }).pomo.phase}${(state as { pomo: { round: number } }).pomo.round}`);
    expect(seen).toEqual(["work1", "short1", "work2", "short2", "work3", "short3", "work4", "long4", "work1"]);
    expect(chimes).toEqual(["falling", "rising", "falling", "rising", "falling", "rising", "falling", "rising"]);
    expect(count.count).toBe(4);
  });

  it("gives each phase its length from the settings of its start, and the phase labels of that moment", () => {
    const work = timerReducer({ status: "idle" }, { type: "startPomodoro" }, T0, S);
    expect(work).toMatchObject({ status: "running", totalMs: 25 * MIN, endAt: T0 + 25 * MIN, label: "Focus" });
    setLanguage("tr");
    const end = advance(work, T0 + 25 * MIN, { ...S, short: 7 }, { date: "", count: 0 })!;
    expect(end.state).toMatchObject({ totalMs: 7 * MIN, label: "Mola", pomo: { phase: "short", round: 1 } });
    expect(end.change).toMatchObject({ minutes: 7, next: { phase: "short", round: 1 } });
  });

  it("never gives a long break with 0 rounds, and then draws no dots", () => {
    let state: TimerState = timerReducer({ status: "idle" }, { type: "startPomodoro" }, T0, { ...S, rounds: 0 });
    const phases: string[] = [];
    for (let i = 0; i < 10; i++) {
      const end = advance(state, (state as { endAt: number }).endAt, { ...S, rounds: 0 }, { date: "", count: 0 })!;
      state = end.state;
      phases.push((state as { pomo: { phase: string } }).pomo.phase);
    }
    expect(phases).not.toContain("long");
    expect(pomodoroDots({ phase: "work", round: 3 }, 0)).toEqual([]);
  });

  it("counts a skipped work phase as done, and starts again from 0 after midnight", () => {
    const work = timerReducer({ status: "idle" }, { type: "startPomodoro" }, T0, S);
    const skipped = timerReducer(work, { type: "skip" }, T0 + MIN, S);
    expect(skipped).toMatchObject({ status: "running", endAt: T0 + MIN });
    const end = advance(skipped, T0 + MIN, S, { date: localDateKey(T0), count: 2 })!;
    expect(end.count).toEqual({ date: localDateKey(T0), count: 3 });

    const tomorrow = new Date(2026, 2, 11, 0, 5).getTime();
    const next = advance({ ...(work as Extract<TimerState, { status: "running" }>), endAt: tomorrow }, tomorrow, S, { date: localDateKey(T0), count: 7 })!;
    expect(next.count).toEqual({ date: "2026-03-11", count: 1 });
  });

  it("skips only a Pomodoro, and a plain timer ends in done with a rising chime", () => {
    const plain = timerReducer({ status: "idle" }, { type: "start", minutes: 5 }, T0, S);
    expect(plain).toMatchObject({ label: "Timer", totalMs: 5 * MIN });
    expect(timerReducer(plain, { type: "skip" }, T0 + 1, S)).toBe(plain);
    expect(advance(plain, T0 + 5 * MIN, S, { date: "", count: 0 })).toEqual({
      state: { status: "done", label: "Timer" },
      chime: "rising",
      change: null,
      count: null,
    });
  });
});

describe("pausing and adding time", () => {
  it("freezes the progress while paused and ends as much later as it was paused", () => {
    const run = timerReducer({ status: "idle" }, { type: "start", minutes: 10 }, T0, S);
    const paused = timerReducer(run, { type: "toggle" }, T0 + 2 * MIN, S);
    expect(paused).toMatchObject({ status: "paused", remainingMs: 8 * MIN });
    expect(timerProgress(paused, T0 + 2 * MIN)).toBeCloseTo(0.2);
    expect(timerProgress(paused, T0 + 7 * MIN)).toBeCloseTo(0.2);
    const resumed = timerReducer(paused, { type: "toggle" }, T0 + 7 * MIN, S);
    expect(resumed).toMatchObject({ status: "running", endAt: T0 + 15 * MIN });
    expect(advance(resumed, T0 + 10 * MIN, S, { date: "", count: 0 })).toBeNull();
  });

  it("lengthens a paused timer's remaining and total time, so the progress falls back", () => {
    const paused = timerReducer(timerReducer({ status: "idle" }, { type: "start", minutes: 10 }, T0, S), { type: "toggle" }, T0 + 5 * MIN, S);
    const longer = timerReducer(paused, { type: "addMinute" }, T0 + 6 * MIN, S);
    expect(longer).toMatchObject({ totalMs: 11 * MIN, remainingMs: 6 * MIN });
    expect(timerProgress(longer, 0)).toBeLessThan(timerProgress(paused, 0));
    expect(remainingMs(longer, 0)).toBe(6 * MIN);
  });

  it("leaves idle and done alone for toggle, skip and addMinute; stop goes idle from any state", () => {
    const done: TimerState = { status: "done", label: "Timer" };
    for (const type of ["toggle", "skip", "addMinute"] as const) expect(timerReducer(done, { type }, T0, S)).toBe(done);
    expect(timerReducer(done, { type: "stop" }, T0, S)).toEqual({ status: "idle" });
  });
});

describe("settings and stored values from outside", () => {
  it.each([
    ["the defaults", {}, { work: 25, short: 5, long: 15, rounds: 4 }],
    ["chosen values", { pomodoro: { work: 50, short: 10, long: 30, rounds: 2 } }, { work: 50, short: 10, long: 30, rounds: 2 }],
    ["wrong types and zeros", { pomodoro: { work: "50", short: 0, long: -3, rounds: "x" } }, { work: 25, short: 5, long: 15, rounds: 4 }],
    ["rounds 0 and a fraction", { pomodoro: { rounds: 0, work: 0.5 } }, { work: 0.5, short: 5, long: 15, rounds: 0 }],
    ["a whole section of the wrong type", { pomodoro: [1, 2] }, { work: 25, short: 5, long: 15, rounds: 4 }],
  ])("%s", (_name, stored, expected) => {
    const s = pomodoroSettings(mergeSettings(stored));
    expect(s).toEqual(expected);
    // Whatever was stored, a started phase ends.
    const run = timerReducer({ status: "idle" }, { type: "startPomodoro" }, T0, s);
    expect(Number.isFinite((run as { endAt: number }).endAt)).toBe(true);
  });

  it.each([
    [{ status: "running", totalMs: 1000, endAt: 5, label: "Timer" }, true],
    [{ status: "paused", totalMs: 1000, remainingMs: 500, label: "Focus", pomo: { phase: "work", round: 2 } }, true],
    [{ status: "done", label: "Timer" }, true],
    [{ status: "running", totalMs: 1000, endAt: "5", label: "Timer" }, false],
    [{ status: "running", totalMs: 1000, endAt: 5, label: 7 }, false],
    [{ status: "paused", totalMs: 1000, remainingMs: -1, label: "x" }, false],
    [{ status: "running", totalMs: 1000, endAt: 5, label: "x", pomo: { phase: "nap", round: 1 } }, false],
    [{ status: "running", totalMs: 1000, endAt: 5, label: "x", pomo: { phase: "work", round: 0 } }, false],
    [{ status: "sleeping" }, false],
    [null, false],
    [[1], false],
  ])("a stored %j is taken: %s", (value, ok) => expect(validTimerState(value)).toBe(ok));
});

describe("PomodoroDots", () => {
  it.each([
    [{ phase: "work", round: 1 }, ["pulsing", "ahead", "ahead", "ahead"]],
    [{ phase: "short", round: 2 }, ["done", "current", "ahead", "ahead"]],
    [{ phase: "long", round: 4 }, ["done", "done", "done", "current"]],
    [{ phase: "work", round: 6 }, ["done", "pulsing", "ahead", "ahead"]],
  ] as const)("%j", (pomo, looks) => expect(pomodoroDots(pomo, 4)).toEqual(looks));
});

describe("TimerStore", () => {
  it("ticks every 200 ms while running, ends a plain timer with the rising chime and keeps it in storage", () => {
    vi.useFakeTimers({ now: T0 });
    const storage = memoryStorage();
    const chimes: boolean[] = [];
    const store = new TimerStore(() => S, { now: Date.now, storage, chime: (r) => chimes.push(r) });
    store.dispatch({ type: "start", minutes: 1 });
    expect(JSON.parse(storage.getItem(TIMER_KEY)!)).toMatchObject({ status: "running", endAt: T0 + MIN });
    const ticks: number[] = [];
    store.subscribeTick(() => ticks.push(store.now));
    const interval = setInterval(() => store.tick(), TIMER_TICK_MS);
    vi.advanceTimersByTime(MIN - TIMER_TICK_MS);
    expect(store.snapshot.state.status).toBe("running");
    vi.advanceTimersByTime(TIMER_TICK_MS);
    clearInterval(interval);
    expect(store.snapshot.state).toEqual({ status: "done", label: "Timer" });
    expect(chimes).toEqual([false]);
    expect(ticks.length).toBe(MIN / TIMER_TICK_MS);
    expect(new TimerStore(() => S, { storage }).snapshot.state).toEqual({ status: "done", label: "Timer" });
  });

  it("after a restart, advances a Pomodoro whose end passed by exactly one phase starting now", () => {
    const stale = { status: "running", totalMs: 25 * MIN, endAt: T0 - 3 * 3600_000, label: "Focus", pomo: { phase: "work", round: 2 } };
    const storage = memoryStorage({ [TIMER_KEY]: JSON.stringify(stale), [POMO_COUNT_KEY]: JSON.stringify({ date: localDateKey(T0), count: 1 }) });
    const chimes: boolean[] = [];
    const store = new TimerStore(() => S, { now: () => T0, storage, chime: (r) => chimes.push(r) });
    store.tick();
    expect(store.snapshot.state).toMatchObject({ status: "running", endAt: T0 + 5 * MIN, pomo: { phase: "short", round: 2 } });
    expect(store.snapshot.change).toEqual({ id: T0, next: { phase: "short", round: 2 }, minutes: 5 });
    expect(chimes).toEqual([true]);
    expect(JSON.parse(storage.getItem(POMO_COUNT_KEY)!)).toEqual({ date: localDateKey(T0), count: 2 });
  });

  it("reads unreadable storage as idle with no rounds", () => {
    const storage = memoryStorage({ [TIMER_KEY]: "{not json", [POMO_COUNT_KEY]: '{"date":5}' });
    const store = new TimerStore(() => S, { now: () => T0, storage });
    expect(store.snapshot.state).toEqual({ status: "idle" });
    expect(store.snapshot.count.count).toBe(0);
  });
});

describe("playChime", () => {
  function recordingContext() {
    const log: string[] = [];
    let closed = 0;
    const param = (name: string) => ({
      value: 0,
      setValueAtTime: (v: number, t: number) => log.push(`${name} set ${v} @${t.toFixed(2)}`),
      linearRampToValueAtTime: (v: number, t: number) => log.push(`${name} linear ${v} @${t.toFixed(2)}`),
      exponentialRampToValueAtTime: (v: number, t: number) => log.push(`${name} exp ${v} @${t.toFixed(2)}`),
    });
    let reads = 0;
    const ctx: ChimeContext = {
      // The audio clock runs on while the tones are set up.
      get currentTime() {
        return 2 + 0.01 * reads++;
      },
      destination: "out",
      createOscillator() {
        const frequency = param("f");
        const osc = {
          type: "",
          frequency,
          connect: () => undefined,
          start: (t: number) => log.push(`start ${osc.type} ${frequency.value} @${t.toFixed(2)}`),
          stop: (t: number) => log.push(`stop @${t.toFixed(2)}`),
        };
        return osc;
      },
      createGain: () => ({ gain: param("g"), connect: () => undefined }),
      close: async () => void closed++,
    };
    return { ctx, log, closed: () => closed };
  }

  it("plays three sine tones 0.16 s apart with the gain ramps, and closes the context after 1.5 s", async () => {
    vi.useFakeTimers();
    const rec = recordingContext();
    playChime(false, () => rec.ctx);
    expect(rec.log.filter((l) => l.startsWith("start"))).toEqual(["start sine 880 @2.00", "start sine 1174.66 @2.16", "start sine 1567.98 @2.32"]);
    expect(rec.log.slice(0, 5)).toEqual(["g set 0 @2.00", "g linear 0.18 @2.02", "g exp 0.001 @2.50", "start sine 880 @2.00", "stop @2.55"]);
    vi.advanceTimersByTime(1499);
    expect(rec.closed()).toBe(0);
    vi.advanceTimersByTime(1);
    expect(rec.closed()).toBe(1);
  });

  it("falls in the reverse order, and without a sound device does nothing", () => {
    const rec = recordingContext();
    playChime(true, () => rec.ctx, () => undefined);
    expect(rec.log.filter((l) => l.startsWith("start")).map((l) => l.split(" ")[2])).toEqual(["1567.98", "1174.66", "880"]);
    expect(() => playChime(false, () => null)).not.toThrow();
    expect(() =>
      playChime(false, () => {
        throw new Error("no audio");
      }),
    ).not.toThrow();
  });
});
