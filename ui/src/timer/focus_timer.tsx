import { localized } from "../lang";
import type { TimerHandle } from "./timer_store";
import { TimerDetail } from "./timer_views";

/** `timerPresets`: the plain timers the Focus tab offers. */
export const timerPresets: readonly { minutes: number; label(): string }[] = [
  { minutes: 5, label: () => localized("5 min", "5 dk") },
  { minutes: 15, label: () => localized("15 min", "15 dk") },
  { minutes: 60, label: () => localized("1 hr", "1 sa") },
];

/** Today's Pomodoro count as the Focus tab words it. */
export function pomodoroCountText(count: number): string {
  return localized(`${count} Pomodoro ${count === 1 ? "round" : "rounds"} today`, `Bugün ${count} Pomodoro turu`);
}

/**
 * The Focus tab's timer sections: the running timer's detail, the buttons that start a
 * Pomodoro or a preset (a new start replaces the timer in force), and today's round count.
 */
export function FocusTimer({ timer }: { timer: TimerHandle }) {
  const state = timer.state;
  const active = state.status === "running" || state.status === "paused" ? state : null;
  return (
    <>
      {active && (
        <div className="focus-timer-detail">
          <TimerDetail timer={timer} state={active} />
        </div>
      )}
      <div>
        <div className="section-label">{active ? localized("New timer", "Yeni zamanlayıcı") : localized("Timer", "Zamanlayıcı")}</div>
        <div className="focus-timer-chips">
          <button
            type="button"
            className="btn orange chip"
            data-action="pomodoro"
            title={localized(
              "Focus and break in turns, a long break every few rounds.",
              "Sırayla odak ve mola, birkaç turda bir uzun mola.",
            )}
            onClick={timer.startPomodoro}
          >
            🍅 Pomodoro
          </button>
          {timerPresets.map((p) => (
            <button key={p.minutes} type="button" className="btn chip" data-minutes={p.minutes} onClick={() => timer.start(p.minutes)}>
              {p.label()}
            </button>
          ))}
        </div>
        {timer.doneToday > 0 && <div className="focus-pomo-count">{pomodoroCountText(timer.doneToday)}</div>}
      </div>
    </>
  );
}
