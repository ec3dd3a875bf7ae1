import { m } from "framer-motion";
import type { ReactNode } from "react";
import { localized } from "../lang";
import type { DiscordState } from "../discord/model";
import type { LimitsRecord } from "../limits/limits";
import { FadeScroll } from "../panel/fade_scroll";
import { persistedState } from "../persisted";
import type { SteamRecord } from "../steam/model";
import { BrandGlyph } from "../theme/brand_glyph";
import { CloseIcon } from "../theme/icons";
import { useWidthSpring } from "../theme/slide";
import type { UpdateStatusStore } from "../update/update_store";
import type { Json, SettingsTree } from "./model";
import { AboutTab } from "./tab_about";
import { DiscordTab } from "./tab_discord";
import { DisplayTab } from "./tab_display";
import { GeneralTab } from "./tab_general";
import { ChevronLeft, CloudLine, GearLine, InfoLine, MonitorLine, SquaresLine } from "./tab_icons";
import { LimitsTab } from "./tab_limits";
import { ModulesTab } from "./tab_modules";
import { SteamTab } from "./tab_steam";
import { WeatherTab } from "./tab_weather";
import "./settings_view.css";

export type SettingsViewProps = {
  settings: SettingsTree;
  update(section: string, partial: Json): void;
  /** Closes the settings view and shows the panel again. */
  back(): void;
  /** Closes the settings view and the panel. */
  close(): void;
  /** The bar's limits store (the Claude account status). */
  limits: LimitsRecord;
  /** The bar's update-status store, so About shows what the island already knows. */
  updates: UpdateStatusStore;
  /** The bar's Discord state (the Discord tab's status). */
  discord: DiscordState;
  /** The Steam store's download, or none. */
  steam: SteamRecord | null;
};

export type TabId = "general" | "display" | "weather" | "modules" | "limits" | "discord" | "steam" | "about";

export const SETTINGS_TAB_KEY = "tavrel.settingsTab";

type TabEntry = { id: TabId; label(): string; icon: ReactNode };

export const settingsTabs: readonly TabEntry[] = [
  { id: "general", label: () => localized("General", "Genel"), icon: <GearLine /> },
  { id: "display", label: () => localized("Display", "Ekran"), icon: <MonitorLine /> },
  { id: "weather", label: () => localized("Weather", "Hava"), icon: <CloudLine /> },
  { id: "modules", label: () => localized("Modules", "Modüller"), icon: <SquaresLine /> },
  { id: "limits", label: () => localized("AI limits", "AI limitleri"), icon: <BrandGlyph brand="claude" size={16} color="currentColor" /> },
  { id: "discord", label: () => "Discord", icon: <BrandGlyph brand="discord" size={16} color="currentColor" /> },
  { id: "steam", label: () => "Steam", icon: <BrandGlyph brand="steam" size={16} color="currentColor" /> },
  { id: "about", label: () => localized("About", "Hakkında"), icon: <InfoLine /> },
];

/** The stored tab when it is one of ours, else the first. */
export function shownTab(stored: unknown): TabId {
  return settingsTabs.find((t) => t.id === stored)?.id ?? settingsTabs[0].id;
}

export const SETTINGS_SCROLL_MAX = 338;

const pillSpring = { type: "spring", stiffness: 500, damping: 40 } as const;

function TabPill({ tab, active, pick }: { tab: TabEntry; active: boolean; pick(): void }) {
  const label = tab.label();
  const turn = tab.id === "general" ? [0, 90] : [0, 8, 0];
  const width = useWidthSpring<HTMLButtonElement>(active, pillSpring);
  return (
    <button
      ref={width.ref}
      type="button"
      className={active ? "swe-pill active" : "swe-pill"}
      title={label}
      aria-label={label}
      aria-selected={active}
      role="tab"
      data-tab={tab.id}
      onClick={pick}
    >
      {width.measure}
      <m.span
        className="swe-pill-icon"
        initial={false}
        animate={active ? { scale: [1, 1.25, 1], rotate: turn } : { scale: 1, rotate: 0 }}
        transition={{ duration: 0.45 }}
      >
        {tab.icon}
      </m.span>
      {active && (
        <m.span className="swe-pill-label" initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={{ delay: 0.05, duration: 0.15 }}>
          {label}
        </m.span>
      )}
    </button>
  );
}

/**
 * `SettingsView`: the header, the tab strip and the shown tab in a fading scroll box. Each tab is
 * created when it is shown and dropped when another is chosen, which ends its polling and
 * searches. Clicks inside never reach the island.
 */
export function SettingsView({ settings, update, back, close, limits, updates, discord, steam }: SettingsViewProps) {
  const [stored, setStored] = persistedState<unknown>(SETTINGS_TAB_KEY, "general");
  const tab = shownTab(stored);
  const tabProps = { settings, update };

  const body = (): ReactNode => {
    switch (tab) {
      case "general":
        return <GeneralTab {...tabProps} />;
      case "display":
        return <DisplayTab {...tabProps} />;
      case "weather":
        return <WeatherTab {...tabProps} />;
      case "modules":
        return <ModulesTab {...tabProps} />;
      case "limits":
        return <LimitsTab {...tabProps} limits={limits} />;
      case "discord":
        return <DiscordTab {...tabProps} discord={discord} />;
      case "steam":
        return <SteamTab {...tabProps} steam={steam} />;
      case "about":
        return <AboutTab {...tabProps} updates={updates} />;
    }
  };

  return (
    <div className="swe" data-tab={tab} onClick={(e) => e.stopPropagation()}>
      <div className="swe-header">
        <button type="button" className="btn swe-head-btn" title={localized("Back", "Geri")} aria-label={localized("Back", "Geri")} onClick={back}>
          <ChevronLeft />
        </button>
        <div className="swe-title">{localized("Settings", "Ayarlar")}</div>
        <button
          type="button"
          className="btn swe-head-btn"
          title={localized("Close (Esc)", "Kapat (Esc)")}
          aria-label={localized("Close (Esc)", "Kapat (Esc)")}
          onClick={close}
        >
          <CloseIcon size={14} />
        </button>
      </div>
      <div className="swe-pills" role="tablist">
        {settingsTabs.map((t) => (
          <TabPill key={t.id} tab={t} active={t.id === tab} pick={() => setStored(t.id)} />
        ))}
      </div>
      <FadeScroll resetKey={tab} maxHeight={SETTINGS_SCROLL_MAX}>
        <m.div
          key={tab}
          className="swe-body"
          initial={{ opacity: 0, y: 6 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ duration: 0.18 }}
        >
          {body()}
        </m.div>
      </FadeScroll>
    </div>
  );
}
