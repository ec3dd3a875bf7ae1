import { m } from "framer-motion";
import type { MouseEvent } from "react";
import { localized } from "../lang";
import { BellIcon, CloseIcon, PauseIcon, PlayIcon, TimerIcon } from "../theme/icons";
import { ProgressRing } from "../theme/progress_ring";
import { usePhaseDelay } from "../theme/phase";
import {
  formatCountdown,
  isBreak,
  pomodoroDots,
  remainingMs,
  timerColor,
  timerProgress,
  type Pomo,
  type TimerState,
} from "./timer_machine";
import { useTimerNow, type TimerHandle, type TimerStore } from "./timer_store";
import "./timer.css";

const stop = (e: MouseEvent) => e.stopPropagation();

/** `PomodoroDots`: one dot per round of the cycle, the current one pulsing during work. */
export function PomodoroDots({ pomo, rounds, size }: { pomo: Pomo; rounds: number; size: number }) {
  const delay = usePhaseDelay();
  const dots = pomodoroDots(pomo, rounds);
  if (dots.length === 0) return null;
  return (
    <span className="pomo-dots" style={{ gap: size * 0.7 }} data-testid="pomo-dots">
      {dots.map((look, i) => (
        <span
          key={i}
          className={`pomo-dot pomo-dot-${look}`}
          data-look={look}
          style={{ width: size, height: size, animationDelay: look === "pulsing" ? delay : undefined }}
        />
      ))}
    </span>
  );
}

/** The countdown text, following the store's tick. */
export function Countdown({ store, className }: { store: TimerStore; className?: string }) {
  const now = useTimerNow(store);
  return <span className={className}>{formatCountdown(remainingMs(store.snapshot.state, now))}</span>;
}

/** A progress ring of the timer, following the store's tick. */
export function TimerRing({ store, size, color }: { store: TimerStore; size: number; color: string }) {
  const now = useTimerNow(store);
  return <ProgressRing progress={timerProgress(store.snapshot.state, now)} size={size} color={color} />;
}

type ActiveState = Extract<TimerState, { status: "running" | "paused" }>;

/** `TimerCompact`: the bar while a timer runs or is paused. */
export function TimerCompact({ timer, state }: { timer: TimerHandle; state: ActiveState }) {
  const colour = timerColor(state.pomo);
  const paused = state.status === "paused";
  return (
    <div className="timer-compact row" style={{ color: colour }}>
      <span className="timer-compact-left row">
        <TimerRing store={timer.store} size={20} color={colour} />
        <span className="timer-compact-label" style={paused ? { opacity: 0.6 } : undefined}>
          {paused ? localized("Paused", "Duraklatıldı") : state.label}
        </span>
        {state.pomo && <PomodoroDots pomo={state.pomo} rounds={timer.rounds} size={5} />}
      </span>
      <Countdown store={timer.store} className="timer-compact-count tabular" />
    </div>
  );
}

function TimerBar({ store, onBreak }: { store: TimerStore; onBreak: boolean }) {
  const now = useTimerNow(store);
  const progress = timerProgress(store.snapshot.state, now);
  return (
    <div className="timer-bar" style={{ background: onBreak ? "rgba(48,209,88,0.18)" : "var(--orange-soft)" }}>
      <div
        className="timer-bar-fill"
        data-testid="timer-bar-fill"
        style={{ width: `${progress * 100}%`, background: onBreak ? "var(--green)" : "var(--orange)" }}
      />
    </div>
  );
}

/** `TimerDetail`: the panel's view of a running or paused timer. */
export function TimerDetail({ timer, state }: { timer: TimerHandle; state: ActiveState }) {
  const onBreak = isBreak(state.pomo);
  const colour = timerColor(state.pomo);
  const running = state.status === "running";
  return (
    <div className="timer-detail" onClick={stop}>
      <div className="timer-detail-head row">
        <span className="timer-detail-title row" style={{ color: colour }}>
          <TimerIcon size={15} />
          <span>{state.label}</span>
          {state.pomo && (
            <span className="timer-detail-dots">
              <PomodoroDots pomo={state.pomo} rounds={timer.rounds} size={6} />
            </span>
          )}
        </span>
        <span className="timer-detail-chips row">
          {state.pomo && (
            <button type="button" className="btn chip timer-chip" data-action="skip" onClick={timer.skip}>
              {onBreak ? localized("Skip break", "Molayı geç") : localized("Skip", "Geç")}
            </button>
          )}
          <button type="button" className="btn chip timer-chip" data-action="add-minute" onClick={timer.addMinute}>
            {localized("+1 min", "+1 dk")}
          </button>
        </span>
      </div>
      <div className="timer-detail-main row">
        <Countdown store={timer.store} className="timer-detail-count tabular" />
        <span className="timer-detail-buttons row">
          <button
            type="button"
            className={`btn ${onBreak ? "green" : "orange"} timer-round-btn`}
            data-action="toggle"
            aria-label={running ? localized("Pause", "Duraklat") : localized("Resume", "Sürdür")}
            onClick={timer.toggle}
          >
            {running ? <PauseIcon size={20} /> : <PlayIcon size={20} />}
          </button>
          <button
            type="button"
            className="btn timer-round-btn"
            data-action="stop"
            aria-label={localized("Stop", "Durdur")}
            onClick={timer.stop}
          >
            <CloseIcon size={18} />
          </button>
        </span>
      </div>
      <TimerBar store={timer.store} onBreak={onBreak} />
    </div>
  );
}

/** `TimerDonePill`: a finished timer, its bell swinging. */
export function TimerDonePill({ label }: { label: string }) {
  return (
    <div className="timer-done row">
      <m.span
        className="timer-done-bell"
        animate={{ rotate: [0, -18, 16, -12, 8, 0] }}
        transition={{ duration: 0.8, repeat: Infinity, repeatDelay: 0.6 }}
      >
        <BellIcon size={17} />
      </m.span>
      <span className="timer-done-label">
        {label}
        {localized(" done!", " bitti!")}
      </span>
    </div>
  );
}
