import { localized } from "../lang";
import { CloseIcon } from "../theme/icons";
import { settingBool, settingString, type Json, type SettingsTree } from "./model";
import { Segmented, SettingsGroup, SettingsRow, SettingsSection, Switch } from "./controls";
import "./settings_view.css";

export type SettingsViewProps = {
  settings: SettingsTree;
  update(section: string, partial: Json): void;
  /** Closes the settings view and shows the panel again. */
  back(): void;
  /** Closes the settings view and the panel. */
  close(): void;
};

function ChevronLeft() {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M15 5l-7 7 7 7" />
    </svg>
  );
}

/** The settings view inside the island: its frame and the language and start-up rows. */
export function SettingsView({ settings, update, back, close }: SettingsViewProps) {
  return (
    <div className="swe" onClick={(e) => e.stopPropagation()}>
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
      <div className="swe-body">
        <SettingsSection subtitle={localized("Language and how Tavrel starts.", "Dil ve Tavrel'ın nasıl başlayacağı.")} />
        <SettingsGroup>
          <SettingsRow label={localized("Language", "Dil")}>
            <Segmented
              label={localized("Language", "Dil")}
              options={[
                { value: "en", label: "English" },
                { value: "tr", label: "Türkçe" },
              ]}
              value={settingString(settings, "/general/language")}
              onChange={(language) => update("general", { language })}
            />
          </SettingsRow>
          <SettingsRow
            label={localized("Start with Windows", "Windows ile başlat")}
            description={localized(
              "Tavrel opens automatically when you sign in.",
              "Bilgisayar açılınca Tavrel da otomatik açılır.",
            )}
          >
            <Switch
              label={localized("Start with Windows", "Windows ile başlat")}
              value={settingBool(settings, "/general/autostart")}
              onChange={(autostart) => update("general", { autostart })}
            />
          </SettingsRow>
        </SettingsGroup>
      </div>
    </div>
  );
}
