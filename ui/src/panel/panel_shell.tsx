import { AnimatePresence, m } from "framer-motion";
import type { ReactNode } from "react";
import { localized } from "../lang";
import { FadeScroll } from "./fade_scroll";
import { SegControl } from "./seg_control";
import "./panel.css";

export type PanelTab = "activities" | "focus" | "ai";

export type PanelShellProps = {
  tab: PanelTab;
  setTab(tab: PanelTab): void;
  activityCount: number;
  openSettings(): void;
  /** The open tab's content. */
  children: ReactNode;
};

const tabMotion = {
  initial: { opacity: 0, y: 4 },
  animate: { opacity: 1, y: 0 },
  exit: { opacity: 0, y: -4 },
  transition: { duration: 0.16 },
};

function GearIcon() {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1Z" />
    </svg>
  );
}

/** The Activities tab's label: the count follows it only when there is more than one. */
export function activitiesLabel(count: number): ReactNode {
  const label = localized("Activities", "Aktiviteler");
  if (count <= 1) return label;
  return (
    <>
      {label}
      <span className="panel-count">{count}</span>
    </>
  );
}

/**
 * `PanelShell`: the tab header with the settings gear, and the open tab's content in a fading
 * scroll box that returns to the top on every tab change. The old tab leaves before the new
 * one enters. Clicks inside stay in the panel.
 */
export function PanelShell({ tab, setTab, activityCount, openSettings, children }: PanelShellProps) {
  const tabs: { value: PanelTab; label: ReactNode }[] = [
    { value: "activities", label: activitiesLabel(activityCount) },
    { value: "focus", label: localized("Focus", "Odak") },
    { value: "ai", label: "AI" },
  ];
  return (
    <div className="panel" onClick={(e) => e.stopPropagation()}>
      <div className="panel-header">
        <SegControl role="tab" options={tabs} value={tab} onChange={setTab} />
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
      <FadeScroll resetKey={tab}>
        <AnimatePresence mode="wait" initial={false}>
          <m.div key={tab} className="panel-tab" data-tab={tab} {...tabMotion}>
            {children}
          </m.div>
        </AnimatePresence>
      </FadeScroll>
    </div>
  );
}

/** The Activities tab's text when nothing is going on. */
export function ActivitiesEmpty() {
  return (
    <div className="panel-empty">
      {localized(
        "Nothing active right now. Music, Claude sessions and timers show up here.",
        "Şu an aktif bir şey yok. Müzik açtığında, Claude çalıştığında ya da bir zamanlayıcı başlattığında burada görünür.",
      )}
    </div>
  );
}
