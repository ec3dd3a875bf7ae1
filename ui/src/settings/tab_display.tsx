import { useEffect, useState } from "react";
import { profileTable } from "../activities/activity";
import { inShell, invoke } from "../bridge";
import { localized } from "../lang";
import { Segmented, SettingsGroup, SettingsRow, SettingsSection } from "./controls";
import { activeMonitor, monitorOptions, parseMonitors, sliderCommit, type MonitorInfo } from "./helpers";
import { settingNumber, settingString } from "./model";
import type { TabProps } from "./tab_general";

/** The monitors, asked once when the tab opens; a rejection leaves the list empty. */
function useMonitors(): MonitorInfo[] {
  const [monitors, setMonitors] = useState<MonitorInfo[]>([]);
  useEffect(() => {
    if (!inShell()) return;
    let live = true;
    invoke("list_monitors").then(
      (reply) => live && setMonitors(parseMonitors(reply)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return monitors;
}

/** The top gap: the shown value follows the thumb; the stored one changes only on release. */
function TopGapSlider({ stored, commit }: { stored: number; commit(value: number): void }) {
  const [shown, setShown] = useState(stored);
  useEffect(() => setShown(stored), [stored]);
  const release = () => {
    const value = sliderCommit(shown, stored);
    if (value !== null) commit(value);
  };
  return (
    <span className="swe-slider">
      <input
        type="range"
        className="sw-range"
        min={0}
        max={80}
        step={2}
        value={shown}
        aria-label={localized("Top gap", "Üst boşluk")}
        onChange={(e) => setShown(Number(e.currentTarget.value))}
        onPointerUp={release}
        onKeyUp={release}
      />
      <span className="swe-slider-value">{shown} px</span>
    </span>
  );
}

function fullscreenDescription(choice: string): string {
  switch (choice) {
    case "game":
      return localized(
        "Switches to the Game profile: only Discord, the timer and alerts show; an idle bar disappears.",
        "Oyun profiline geçer: sadece Discord, zamanlayıcı ve uyarılar görünür, boşta bar tamamen kaybolur.",
      );
    case "hide":
      return localized(
        "The bar tucks away and only drops down briefly for notifications.",
        "Bar yukarı çekilir, sadece bildirim gelince kısa süre iner.",
      );
    default:
      return localized("Nothing changes.", "Hiçbir şey değişmez.");
  }
}

/** The "display" tab: profile, monitor, top gap and what a fullscreen window does. */
export function DisplayTab({ settings, update }: TabProps) {
  const monitors = useMonitors();
  const profile = settingString(settings, "/profile");
  const chosen = profileTable.find((p) => p.id === profile);
  const storedMonitor = settingString(settings, "/display/monitor");
  const fullscreen = settingString(settings, "/display/fullscreen");
  return (
    <>
      <SettingsSection
        subtitle={localized(
          "Which screen the bar sits on, and what it does while a game or video is fullscreen.",
          "Barın hangi ekranda duracağı ve oyun/film tam ekrandayken ne yapacağı.",
        )}
      />
      <SettingsGroup title={localized("Profile", "Profil")}>
        <SettingsRow label={localized("Active profile", "Aktif profil")} description={chosen?.description()}>
          <Segmented
            label={localized("Active profile", "Aktif profil")}
            options={profileTable.map((p) => ({ value: p.id, label: p.label() }))}
            value={profile}
            onChange={(id) => update("profile", id)}
          />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title={localized("Position", "Konum")}>
        <SettingsRow
          label={localized("Monitor", "Monitör")}
          description={monitors.length <= 1 ? localized("Only one screen found.", "Tek ekran bulundu.") : undefined}
        >
          <Segmented
            label={localized("Monitor", "Monitör")}
            options={monitorOptions(monitors)}
            value={activeMonitor(storedMonitor, monitors)}
            onChange={(monitor) => update("display", { monitor })}
          />
        </SettingsRow>
        <SettingsRow
          label={localized("Top gap", "Üst boşluk")}
          description={localized("Distance between the bar and the top edge of the screen.", "Barın ekranın üst kenarından uzaklığı.")}
        >
          <TopGapSlider stored={settingNumber(settings, "/display/offsetY")} commit={(offsetY) => update("display", { offsetY })} />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title={localized("Fullscreen", "Tam ekran")}>
        <SettingsRow label={localized("While a game or video is fullscreen", "Oyun ya da film tam ekrandayken")} description={fullscreenDescription(fullscreen)}>
          <Segmented
            label={localized("While a game or video is fullscreen", "Oyun ya da film tam ekrandayken")}
            options={[
              { value: "game", label: localized("Game profile", "Oyun profili") },
              { value: "hide", label: localized("Hide", "Gizle") },
              { value: "show", label: localized("Keep", "Değişme") },
            ]}
            value={fullscreen}
            onChange={(choice) => update("display", { fullscreen: choice })}
          />
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}
