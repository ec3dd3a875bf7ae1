import { useEffect, useRef, type ReactNode } from "react";
import type { ActivitySources } from "../activities/activity";
import { timerRow } from "../activities/kind_rows";
import { localized } from "../lang";
import type { NoticeInput } from "../overlays/notice_queue";
import { isBreak, phaseLabel, timerColor, type PhaseChange } from "./timer_machine";
import type { TimerHandle } from "./timer_store";
import { Countdown, TimerCompact, TimerDetail, TimerRing } from "./timer_views";

/** The timer activity's source: a running or paused timer, with its views. */
export function timerSource(timer: TimerHandle): ActivitySources["timer"] {
  const state = timer.state;
  if (state.status !== "running" && state.status !== "paused") return null;
  const colour = timerColor(state.pomo);
  return {
    status: state.status,
    pomodoro: state.pomo != null,
    views: () => ({
      compact: <TimerCompact timer={timer} state={state} />,
      detail: <TimerDetail timer={timer} state={state} />,
      row: timerRow({
        label: state.label,
        countdown: <Countdown store={timer.store} />,
        running: state.status === "running",
        progress: 0,
        ring: <TimerRing store={timer.store} size={18} color={colour} />,
        colour,
        onBreak: isBreak(state.pomo),
        toggle: timer.toggle,
      }),
      bubble: <TimerRing store={timer.store} size={20} color={colour} />,
    }),
  };
}

function PhaseIcon({ onBreak }: { onBreak: boolean }): ReactNode {
  return (
    <span className="pomo-notice-icon" style={{ background: onBreak ? "rgba(48,209,88,0.18)" : "var(--orange-soft)" }}>
      {onBreak ? "☕" : "🍅"}
    </span>
  );
}

/** The notice of a Pomodoro phase change; `doneToday` is the day count after it. */
export function pomodoroNotice(change: PhaseChange, doneToday: number): NoticeInput {
  const onBreak = isBreak(change.next);
  const title = `${phaseLabel(change.next.phase)} · ${change.minutes}${localized(" min", " dk")}`;
  const subtitle = onBreak
    ? localized(`Nice work. ${doneToday} done today.`, `Güzel iş. Bugün ${doneToday} tur.`)
    : localized(`Round ${change.next.round}. Back to it.`, `${change.next.round}. tur. Hadi devam.`);
  return {
    icon: <PhaseIcon onBreak={onBreak} />,
    title,
    subtitle,
    accent: onBreak ? "#30d158" : "#ff9f0a",
    durationMs: 6000,
  };
}

/** `PomodoroNotices`: one notice per new phase change. */
export function usePomodoroNotices(change: PhaseChange | null, doneToday: number, push: (n: NoticeInput) => void): void {
  const seen = useRef<number | null>(null);
  const latest = useRef({ doneToday, push });
  latest.current = { doneToday, push };
  const id = change?.id ?? null;
  useEffect(() => {
    if (id === null || id === seen.current || !change) return;
    seen.current = id;
    latest.current.push(pomodoroNotice(change, latest.current.doneToday));
    // One notice per id; the change object itself is replaced only with a new id.
  }, [id]);
}
