import { LayoutGroup, motion } from "framer-motion";
import { useId, type ReactNode } from "react";
import { profileTable } from "../activities/activity";
import { localized } from "../lang";
import { Segmented } from "../settings/controls";
import { settingString, type Json, type SettingsTree } from "../settings/model";
import { uiLocale, formatTime } from "../theme/format";
import "./panel.css";

export type PanelTab = "activities" | "focus" | "ai";

export type PanelShellProps = {
  tab: PanelTab;
  setTab(tab: PanelTab): void;
  activityCount: number;
  openSettings(): void;
  now: Date;
  settings: SettingsTree;
  update(section: string, partial: Json): void;
  /** The Activities tab's content while there is at least one activity. */
  activities?: ReactNode;
};


function GearIcon() {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1Z" />
    </svg>
  );
}

function capitalised(text: string): string {
  return text.charAt(0).toLocaleUpperCase(uiLocale()) + text.slice(1);
}

/** The panel: its tab header with the settings gear, and the open tab's content. */
export function PanelShell({ tab, setTab, activityCount, openSettings, now, settings, update, activities }: PanelShellProps) {
  const thumbGroup = useId();
  const tabs: { id: PanelTab; label: string }[] = [
    { id: "activities", label: localized("Activities", "Aktiviteler") },
    { id: "focus", label: localized("Focus", "Odak") },
    { id: "ai", label: "AI" },
  ];
  const profile = settingString(settings, "/profile");
  const chosen = profileTable.find((p) => p.id === profile);
  return (
    <div className="panel" onClick={(e) => e.stopPropagation()}>
      <div className="panel-header">
        <LayoutGroup id={thumbGroup}>
          <div className="seg" role="tablist">
            {tabs.map((t) => (
              <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} onClick={() => setTab(t.id)}>
                {tab === t.id && (
                  <motion.span layoutId="panel-thumb" className="seg-thumb" transition={{ type: "spring", stiffness: 500, damping: 40 }} />
                )}
                <span>
                  {t.label}
                  {t.id === "activities" && activityCount > 1 && <span className="panel-count">{activityCount}</span>}
                </span>
              </button>
            ))}
          </div>
        </LayoutGroup>
        <div className="panel-spacer" />
        <button
          type="button"
          className="btn gear panel-gear"
          title={localized("Settings", "Ayarlar")}
          aria-label={localized("Settings", "Ayarlar")}
          onClick={openSettings}
        >
          <GearIcon />
        </button>
      </div>
      <div className="panel-body">
        {tab === "activities" && activityCount > 0 && activities}
        {tab === "activities" && !(activityCount > 0 && activities) && (
          <div className="panel-empty">
            {localized(
              "Nothing active right now. Music, Claude sessions and timers show up here.",
              "Şu an aktif bir şey yok. Müzik açtığında, Claude çalıştığında ya da bir zamanlayıcı başlattığında burada görünür.",
            )}
          </div>
        )}
        {tab === "focus" && (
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
              <div className="focus-profiles">
                <Segmented
                  label={localized("Profile", "Profil")}
                  options={profileTable.map((p) => ({ value: p.id, label: p.label() }))}
                  value={profile}
                  onChange={(id) => update("profile", id)}
                />
              </div>
              {chosen && <div className="focus-profile-desc">{chosen.description()}</div>}
            </div>
          </div>
        )}
        {tab === "ai" && (
          <div className="ai-tab">
            <div className="section-label">Claude Code</div>
            <div className="ai-empty">{localized("No session running.", "Şu an çalışan oturum yok.")}</div>
          </div>
        )}
      </div>
    </div>
  );
}
