import { localized } from "../lang";
import { BrandGlyph } from "../theme/brand_glyph";
import { SettingsGroup, SettingsRow, SettingsSection, Switch } from "./controls";
import { settingBool } from "./model";
import type { SteamRecord } from "../steam/model";
import { steamNowText } from "./service_state";
import type { TabProps } from "./tab_general";

/** The "steam" tab: the module switch and the download going on now. */
export function SteamTab({ settings, update, steam }: TabProps & { steam: SteamRecord | null }) {
  const label = localized("Steam downloads", "Steam indirmeleri");
  return (
    <>
      <SettingsSection
        subtitle={localized(
          "While a game downloads or updates, its progress, speed and time left show in the bar. No setup; Steam's own log files are read.",
          "Bir oyun indirilirken ya da güncellenirken ilerlemesi, hızı ve kalan süresi barda görünür. Ek kurulum gerekmez; Steam'in kendi kayıt dosyaları okunur.",
        )}
      />
      <SettingsGroup>
        <SettingsRow icon={<BrandGlyph brand="steam" size={16} />} label={label}>
          <Switch label={label} value={settingBool(settings, "/modules/steam")} onChange={(steam) => update("modules", { steam })} />
        </SettingsRow>
        <SettingsRow label={localized("Right now", "Şu an")} description={<span className="swe-now">{steamNowText(steam)}</span>} />
      </SettingsGroup>
    </>
  );
}
