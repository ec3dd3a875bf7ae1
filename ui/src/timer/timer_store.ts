import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { readStored, writeStored } from "../persisted";
import { playChime } from "./chime";
import {
  advance,
  countToday,
  IDLE,
  timerReducer,
  validPomoCount,
  validTimerState,
  type PhaseChange,
  type PomoCount,
  type Pomo,
  type PomodoroSettings,
  type TimerAction,
  type TimerState,
} from "./timer_machine";

export const TIMER_KEY = "tavrel.timer";
export const POMO_COUNT_KEY = "tavrel.pomoCount";
export const TIMER_TICK_MS = 200;

export type TimerSnapshot = {
  state: TimerState;
  count: PomoCount;
  change: PhaseChange | null;
};

export type TimerStoreOptions = {
  now?: () => number;
  storage?: Storage | null;
  chime?: (reverse: boolean) => void;
};

/**
 * `TimerStore`: the timer's state, kept in local storage and written on every change, and the
 * day count of Pomodoro rounds. Two kinds of listeners: the state's (a start, a pause, a phase
 * change) and the clock's (every tick while running), so that only the views that show the
 * countdown follow the 200 ms tick.
 */
export class TimerStore {
  private snap: TimerSnapshot;
  private nowMs: number;
  private readonly stateListeners = new Set<() => void>();
  private readonly tickListeners = new Set<() => void>();
  private readonly clock: () => number;
  private readonly storage: Storage | null | undefined;
  private readonly chime: (reverse: boolean) => void;

  constructor(
    private settings: () => PomodoroSettings,
    options: TimerStoreOptions = {},
  ) {
    this.clock = options.now ?? (() => Date.now());
    this.storage = options.storage;
    this.chime = options.chime ?? ((reverse) => playChime(reverse));
    const from = this.storage === undefined ? undefined : this.storage;
    this.snap = {
      state: readStored<TimerState>(TIMER_KEY, IDLE, validTimerState, from),
      count: readStored<PomoCount>(POMO_COUNT_KEY, { date: "", count: 0 }, validPomoCount, from),
      change: null,
    };
    this.nowMs = this.clock();
  }

  get snapshot(): TimerSnapshot {
    return this.snap;
  }

  get now(): number {
    return this.nowMs;
  }

  /** The clock itself, for what may change without a tick (the day count at midnight). */
  clockNow(): number {
    return this.clock();
  }

  setSettings(settings: () => PomodoroSettings) {
    this.settings = settings;
  }

  subscribe = (listener: () => void) => {
    this.stateListeners.add(listener);
    return () => void this.stateListeners.delete(listener);
  };

  subscribeTick = (listener: () => void) => {
    this.tickListeners.add(listener);
    return () => void this.tickListeners.delete(listener);
  };

  getSnapshot = () => this.snap;
  getNow = () => this.nowMs;

  dispatch(action: TimerAction): void {
    this.nowMs = this.clock();
    const state = timerReducer(this.snap.state, action, this.nowMs, this.settings());
    if (state !== this.snap.state) this.commit({ ...this.snap, state });
    this.checkEnd();
    this.emitTick();
  }

  /** Refreshes now and ends a running timer that has reached its end. */
  tick(): void {
    this.nowMs = this.clock();
    this.checkEnd();
    this.emitTick();
  }

  private checkEnd() {
    const ending = advance(this.snap.state, this.nowMs, this.settings(), this.snap.count);
    if (!ending) return;
    if (ending.count) this.writeCount(ending.count);
    this.commit({ state: ending.state, count: ending.count ?? this.snap.count, change: ending.change ?? this.snap.change });
    this.chime(ending.chime === "falling");
  }

  private writeCount(count: PomoCount) {
    writeStored(POMO_COUNT_KEY, count, this.storage === undefined ? undefined : this.storage);
  }

  private commit(next: TimerSnapshot) {
    if (next.state !== this.snap.state) writeStored(TIMER_KEY, next.state, this.storage === undefined ? undefined : this.storage);
    this.snap = next;
    for (const l of [...this.stateListeners]) l();
  }

  private emitTick() {
    for (const l of [...this.tickListeners]) l();
  }
}

/** What the bar and the panel are given of the timer. */
export type TimerHandle = {
  store: TimerStore;
  state: TimerState;
  /** Only while running or paused. */
  pomo: Pomo | null;
  doneToday: number;
  rounds: number;
  change: PhaseChange | null;
  start(minutes: number, label?: string): void;
  startPomodoro(): void;
  skip(): void;
  toggle(): void;
  addMinute(): void;
  stop(): void;
};

/** The store's clock, for the views that show the countdown; re-renders on every tick. */
export function useTimerNow(store: TimerStore): number {
  return useSyncExternalStore(store.subscribeTick, store.getNow);
}

/** The one `TimerStore` of the bar, ticking every 200 ms while a timer runs. */
export function useTimerStore(pomodoro: PomodoroSettings, options?: TimerStoreOptions): TimerHandle {
  const settings = useRef(pomodoro);
  settings.current = pomodoro;
  const ref = useRef<TimerStore | null>(null);
  ref.current ??= new TimerStore(() => settings.current, options);
  const store = ref.current;
  const snap = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const running = snap.state.status === "running";

  useEffect(() => {
    if (!running) return;
    // A stored timer whose end passed while the program was off ends at once.
    store.tick();
    const timer = setInterval(() => store.tick(), TIMER_TICK_MS);
    return () => clearInterval(timer);
  }, [running, store]);

  const state = snap.state;
  const pomo = state.status === "running" || state.status === "paused" ? (state.pomo ?? null) : null;
  const actions = useMemo(
    () => ({
      start: (minutes: number, label?: string) => store.dispatch({ type: "start", minutes, label }),
      startPomodoro: () => store.dispatch({ type: "startPomodoro" }),
      skip: () => store.dispatch({ type: "skip" }),
      toggle: () => store.dispatch({ type: "toggle" }),
      addMinute: () => store.dispatch({ type: "addMinute" }),
      stop: () => store.dispatch({ type: "stop" }),
    }),
    [store],
  );
  return {
    store,
    state,
    pomo,
    doneToday: countToday(snap.count, store.clockNow()),
    rounds: pomodoro.rounds,
    change: snap.change,
    ...actions,
  };
}
