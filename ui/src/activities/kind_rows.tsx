import type { ReactNode } from "react";
import { localized } from "../lang";
import { MicIcon } from "../discord/icons";
import { BrandGlyph, brandColors } from "../theme/brand_glyph";
import { formatPercent } from "../theme/format";
import { PauseIcon, PlayIcon } from "../theme/icons";
import { ProgressRing } from "../theme/progress_ring";
import type { ActivityRow, ClaudeStatus } from "./activity";
import "./activities.css";

// The panel rows and side bubbles of the Claude, Discord, Steam and timer activities. Their
// sources hand in texts they format themselves (elapsed time, byte counts, countdown).

const claudeColour: Record<ClaudeStatus, string> = {
  done: "var(--green)",
  waiting: "var(--orange)",
  working: brandColors.claude,
};

export function claudeGlyph(status: ClaudeStatus): ReactNode {
  return <BrandGlyph brand="claude" size={17} color={claudeColour[status]} spinning={status === "working"} />;
}

export function claudeRow(s: { status: ClaudeStatus; project: string; elapsed: string }): ActivityRow {
  const subtitle =
    s.status === "working"
      ? `${localized("Working", "Çalışıyor")} · ${s.elapsed}`
      : s.status === "waiting"
        ? localized("Needs approval", "Onay bekliyor")
        : localized("Done", "Bitti");
  return { icon: claudeGlyph(s.status), title: `Claude · ${s.project}`, subtitle };
}

export type DiscordRowInput = {
  channel: string;
  members: number;
  /** Any member is speaking. */
  talking: boolean;
  /** The user may change their voice state. */
  canControl: boolean;
  selfMuted: boolean;
  mute(): void;
};

export const discordGlyph = (): ReactNode => <BrandGlyph brand="discord" size={17} />;

export function discordRow(s: DiscordRowInput): ActivityRow {
  const subtitle = `${s.members}${localized(" people", " kişi")}${s.talking ? localized(" · talking", " · konuşuluyor") : ""}`;
  const controls = s.canControl ? (
    <button
      type="button"
      className={s.selfMuted ? "btn red activity-row-btn" : "btn activity-row-btn"}
      title={localized("Mute", "Sustur")}
      aria-label={localized("Mute", "Sustur")}
      aria-pressed={s.selfMuted}
      data-action="mute"
      onClick={s.mute}
    >
      <MicIcon muted={s.selfMuted} />
    </button>
  ) : undefined;
  return { icon: discordGlyph(), title: s.channel, subtitle, controls };
}

const STEAM_BLUE = "#66c0f4";

export type SteamRowInput = {
  name: string;
  done: boolean;
  /** 0..1 */
  progress: number;
  /** The byte counts in their display form. */
  downloaded: string;
  total: string;
};

export function steamRow(s: SteamRowInput): ActivityRow {
  const subtitle = s.done ? localized("Done", "Tamamlandı") : `${formatPercent(s.progress)} · ${s.downloaded} / ${s.total}`;
  return { icon: <BrandGlyph brand="steam" size={17} />, title: s.name, subtitle };
}

export function steamBubble(s: { done: boolean; progress: number }): ReactNode {
  return <ProgressRing progress={s.done ? 1 : s.progress} size={20} color={s.done ? "var(--green)" : STEAM_BLUE} />;
}

export type TimerRowInput = {
  label: string;
  /** The countdown text, or an element that keeps it current. */
  countdown: ReactNode;
  running: boolean;
  /** 0..1 of the ring. */
  progress: number;
  /** A ring that follows the clock itself, in place of one drawn at `progress`. */
  ring?: ReactNode;
  colour: string;
  /** A Pomodoro break. */
  onBreak: boolean;
  toggle(): void;
};

export function timerRow(s: TimerRowInput): ActivityRow {
  return {
    icon: s.ring ?? <ProgressRing progress={s.progress} size={18} color={s.colour} />,
    title:
      typeof s.countdown === "string" ? (
        `${s.label} · ${s.countdown}`
      ) : (
        <>
          {s.label} · {s.countdown}
        </>
      ),
    subtitle: s.running ? localized("Running", "Çalışıyor") : localized("Paused", "Duraklatıldı"),
    controls: (
      <button
        type="button"
        className={`btn ${s.onBreak ? "green" : "orange"} activity-row-btn`}
        aria-label={s.running ? localized("Pause", "Duraklat") : localized("Resume", "Sürdür")}
        data-action="toggle"
        onClick={s.toggle}
      >
        {s.running ? <PauseIcon size={13} /> : <PlayIcon size={13} />}
      </button>
    ),
  };
}

export function timerBubble(s: { progress: number; colour: string }): ReactNode {
  return <ProgressRing progress={s.progress} size={20} color={s.colour} />;
}
