import { useEffect, useRef, useState } from "react";
import { localized } from "../lang";
import { Segmented, SettingsGroup, SettingsRow, SettingsSection, Switch } from "./controls";
import { settingBool, settingNumberOrNull, settingString } from "./model";
import type { TabProps } from "./tab_general";
import { locateName, searchCity, type CityResult } from "../weather/weather_api";

export const SEARCH_DEBOUNCE_MS = 350;

export type WeatherLookups = {
  searchCity(text: string): Promise<CityResult[]>;
  locateName(): Promise<string>;
};

const defaultLookups: WeatherLookups = { searchCity: (text) => searchCity(text), locateName: () => locateName() };

/** The IP place's name while the location is automatic; asked again each time it becomes so. */
function useAutomaticName(automatic: boolean, locateName: () => Promise<string>): string | null {
  const [name, setName] = useState<string | null>(null);
  useEffect(() => {
    if (!automatic) return;
    let live = true;
    locateName().then(
      (n) => live && setName(n === "" ? null : n),
      () => live && setName(null),
    );
    return () => {
      live = false;
    };
  }, [automatic, locateName]);
  return name;
}

/** The "weather" tab: the switch, units, rain alert, the location and the city search. */
export function WeatherTab({ settings, update, lookups = defaultLookups }: TabProps & { lookups?: WeatherLookups }) {
  const automatic = settingNumberOrNull(settings, "/weather/lat") === null;
  const placeName = useAutomaticName(automatic, lookups.locateName);
  const [typed, setTyped] = useState("");
  const [results, setResults] = useState<CityResult[]>([]);
  // Only the newest search may fill the list: a slow earlier answer is dropped.
  const searchSeq = useRef(0);

  useEffect(() => {
    const seq = ++searchSeq.current;
    if (typed.trim().length < 2) {
      setResults([]);
      return;
    }
    const timer = setTimeout(() => {
      lookups.searchCity(typed).then(
        (found) => seq === searchSeq.current && setResults(found),
        () => seq === searchSeq.current && setResults([]),
      );
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [typed, lookups]);
  // Leaving the tab ends a pending search.
  useEffect(() => () => void searchSeq.current++, []);

  const choose = (r: CityResult) => {
    update("weather", { city: r.name, lat: r.lat, lon: r.lon });
    searchSeq.current++;
    setTyped("");
    setResults([]);
  };

  return (
    <>
      <SettingsSection subtitle={localized("From Open-Meteo, no account needed.", "Open-Meteo'dan, hesap gerekmez.")} />
      <SettingsGroup>
        <SettingsRow
          label={localized("Show weather", "Hava durumunu göster")}
          description={localized("Next to the clock and as a card in the Focus tab.", "Saatin yanında ve Odak sekmesinde kart olarak.")}
        >
          <Switch
            label={localized("Show weather", "Hava durumunu göster")}
            value={settingBool(settings, "/modules/weather")}
            onChange={(weather) => update("modules", { weather })}
          />
        </SettingsRow>
        <SettingsRow label={localized("Units", "Birim")}>
          <Segmented
            label={localized("Units", "Birim")}
            options={[
              { value: "c", label: "°C" },
              { value: "f", label: "°F" },
            ]}
            value={settingString(settings, "/weather/unit")}
            onChange={(unit) => update("weather", { unit })}
          />
        </SettingsRow>
        <SettingsRow
          label={localized("Rain alert", "Yağmur bildirimi")}
          description={localized("A short notice when rain starts within the hour.", "Bir saat içinde yağmur başlayacaksa kısa bir bildirim.")}
        >
          <Switch
            label={localized("Rain alert", "Yağmur bildirimi")}
            value={settingBool(settings, "/weather/rainAlert")}
            onChange={(rainAlert) => update("weather", { rainAlert })}
          />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title={localized("Location", "Konum")}>
        {automatic ? (
          <SettingsRow
            label={localized("Automatic", "Otomatik")}
            description={
              placeName != null
                ? localized(`Approximate, from your connection: ${placeName}`, `Yaklaşık, bağlantından: ${placeName}`)
                : localized("Approximate, from your connection.", "Yaklaşık, bağlantından.")
            }
          />
        ) : (
          <SettingsRow label={settingString(settings, "/weather/city")} description={localized("Chosen city", "Seçilen şehir")}>
            <button type="button" className="sw-button" onClick={() => update("weather", { city: "", lat: null, lon: null })}>
              {localized("Use automatic", "Otomatiğe dön")}
            </button>
          </SettingsRow>
        )}
        <div className="swe-search">
          <input
            className="sw-input"
            type="text"
            spellCheck={false}
            autoComplete="off"
            placeholder={localized("Search for a city…", "Şehir ara…")}
            aria-label={localized("Search for a city…", "Şehir ara…")}
            value={typed}
            onChange={(e) => setTyped(e.currentTarget.value)}
          />
        </div>
        {results.map((r, i) => (
          <button key={`${i}-${r.lat}-${r.lon}`} type="button" className="swe-result" onClick={() => choose(r)}>
            <div className="swe-result-name">{r.name}</div>
            {r.detail !== "" && <div className="swe-result-detail">{r.detail}</div>}
          </button>
        ))}
      </SettingsGroup>
    </>
  );
}
