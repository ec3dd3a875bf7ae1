import { m } from "framer-motion";
import { useEffect, useState } from "react";
import { appVersion, inShell } from "../bridge";
import { currentLanguage, localized } from "../lang";
import { loadChangelog, type ChangelogEntry, type UpdateStatusStore } from "../update/update_store";
import { SettingsGroup, SettingsRow, Switch } from "./controls";
import { updateButton, updateDescription } from "./helpers";
import { settingBool } from "./model";
import type { TabProps } from "./tab_general";

/** The running version and the release notes, read each time the tab opens. */
function useAboutReads(): { version: string; notes: ChangelogEntry[] } {
  const [version, setVersion] = useState("");
  const [notes, setNotes] = useState<ChangelogEntry[]>([]);
  useEffect(() => {
    if (!inShell()) return;
    let live = true;
    appVersion().then(
      (v) => live && typeof v === "string" && setVersion(v),
      () => {},
    );
    loadChangelog().then((entries) => live && setNotes(entries));
    return () => {
      live = false;
    };
  }, []);
  return { version, notes };
}

/** The "about" tab: the name and version, automatic updates, the update check and the notes. */
export function AboutTab({ settings, update, updates }: TabProps & { updates: UpdateStatusStore }) {
  const { version, notes } = useAboutReads();
  const { status } = updates;
  const button = updateButton(status);
  const tr = currentLanguage() === "tr";
  return (
    <>
      <div className="about-hero">
        <m.div
          className="about-pill"
          initial={{ width: 26 }}
          animate={{ width: 54 }}
          transition={{ type: "spring", stiffness: 260, damping: 16, delay: 0.15 }}
        />
        <div className="about-name">Tavrel</div>
        <div className="about-version">v{version}</div>
      </div>
      <SettingsGroup title={localized("Updates", "Güncellemeler")}>
        <SettingsRow
          label={localized("Update automatically", "Otomatik güncelle")}
          description={localized(
            "New versions download in the background and install on the next start.",
            "Yeni sürümler arka planda iner, bir sonraki açılışta kurulur.",
          )}
        >
          <Switch
            label={localized("Update automatically", "Otomatik güncelle")}
            value={settingBool(settings, "/general/autoUpdate")}
            onChange={(autoUpdate) => update("general", { autoUpdate })}
          />
        </SettingsRow>
        <SettingsRow label={localized("Check for updates", "Güncellemeleri denetle")} description={updateDescription(status)}>
          <button
            type="button"
            className="sw-button"
            disabled={button.disabled}
            data-update-state={status.state}
            onClick={button.action === "restart" ? updates.restart : updates.check}
          >
            {button.action === "restart" ? localized("Restart", "Yeniden başlat") : localized("Check", "Denetle")}
          </button>
        </SettingsRow>
      </SettingsGroup>
      {notes.length > 0 && (
        <SettingsGroup title={localized("What's new", "Yenilikler")}>
          {notes.map((e, i) => (
            <SettingsRow
              key={`${i}-${e.version}`}
              label={`v${e.version}${e.date !== "" ? ` · ${e.date}` : ""}`}
              description={(tr ? e.tr : e.en).map((line) => `• ${line}`).join("\n")}
            />
          ))}
        </SettingsGroup>
      )}
    </>
  );
}
