import type { ReactNode } from "react";
import { profileTable, type ProfileId } from "../activities/activity";
import { localized } from "../lang";
import { formatTime, uiLocale } from "../theme/format";
import { SegControl } from "./seg_control";

function capitalised(text: string): string {
  return text.charAt(0).toLocaleUpperCase(uiLocale()) + text.slice(1);
}

export type FocusTabProps = {
  now: Date;
  /** The stored `/profile`. */
  profile: string;
  setProfile(profile: ProfileId): void;
  /**
   * The timer's sections, below the profile: the running timer's detail, the Pomodoro chip and
   * the timer presets, and today's Pomodoro count. Given by the timer's store.
   */
  timer?: ReactNode;
  /** The weather section (label and card) while a report exists. */
  weather?: ReactNode;
};

/** The Focus tab: the clock, the profile choice, then the timer and weather sections. */
export function FocusTab({ now, profile, setProfile, timer, weather }: FocusTabProps) {
  const chosen = profileTable.find((p) => p.id === profile);
  return (
    <div className="focus-tab">
      <div className="focus-clock">
        <div className="focus-time tabular">{formatTime(now)}</div>
        <div className="focus-date">
          <div className="focus-weekday">{capitalised(now.toLocaleDateString(uiLocale(), { weekday: "long" }))}</div>
          <div className="focus-day">{now.toLocaleDateString(uiLocale(), { day: "numeric", month: "long" })}</div>
        </div>
      </div>
      <div>
        <div className="section-label">{localized("Profile", "Profil")}</div>
        <SegControl
          role="radio"
          full
          label={localized("Profile", "Profil")}
          options={profileTable.map((p) => ({ value: p.id, label: p.label() }))}
          value={profile}
          onChange={setProfile}
        />
        {chosen && <div className="focus-profile-desc">{chosen.description()}</div>}
      </div>
      {timer}
      {weather}
    </div>
  );
}
