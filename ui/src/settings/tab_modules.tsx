import type { ReactNode } from "react";
import { localized } from "../lang";
import { BrandGlyph } from "../theme/brand_glyph";
import { MusicIcon } from "../theme/icons";
import { SettingsGroup, SettingsRow, SettingsSection, Switch } from "./controls";
import { settingBool } from "./model";
import type { TabProps } from "./tab_general";

function ModuleRow({ settings, update, name, icon, label, description }: TabProps & { name: string; icon?: ReactNode; label: string; description: string }) {
  return (
    <SettingsRow icon={icon} label={label} description={description}>
      <Switch label={label} value={settingBool(settings, `/modules/${name}`)} onChange={(v) => update("modules", { [name]: v })} />
    </SettingsRow>
  );
}

/** The "modules" tab: which activities the bar shows. */
export function ModulesTab(props: TabProps) {
  return (
    <>
      <SettingsSection
        subtitle={localized(
          "Which activities appear in the bar. A module that's off takes no space.",
          "Barda hangi aktivitelerin görüneceği. Kapattığın modül hiç yer kaplamaz.",
        )}
      />
      <SettingsGroup>
        <ModuleRow
          {...props}
          name="media"
          icon={<MusicIcon size={16} />}
          label={localized("Media", "Medya")}
          description={localized("What's playing in Spotify, your browser and other players.", "Spotify, tarayıcı ve diğer oynatıcılarda çalan şarkı.")}
        />
        <ModuleRow
          {...props}
          name="lyricsByDefault"
          label={localized("Lyrics on by default", "Sözler varsayılan açık")}
          description={localized("Show synced lyrics right away when a song starts.", "Yeni açılışta şarkı sözleri kendiliğinden gösterilsin.")}
        />
      </SettingsGroup>
      <SettingsGroup>
        <ModuleRow
          {...props}
          name="claude"
          icon={<BrandGlyph brand="claude" size={16} />}
          label={localized("Claude Code status", "Claude Code durumu")}
          description={localized("Working / waiting for approval / done.", "Çalışıyor / onay bekliyor / bitti.")}
        />
        <ModuleRow
          {...props}
          name="limits"
          icon={<BrandGlyph brand="codex" size={16} />}
          label={localized("AI limits", "AI limitleri")}
          description={localized("Claude and Codex usage cards in the panel.", "Ana paneldeki Claude ve Codex limit kartları.")}
        />
      </SettingsGroup>
      <SettingsGroup>
        <ModuleRow
          {...props}
          name="steam"
          icon={<BrandGlyph brand="steam" size={16} />}
          label={localized("Steam downloads", "Steam indirmeleri")}
          description={localized("The game being downloaded, progress, speed and time left.", "İndirilen oyun, ilerleme, hız ve kalan süre.")}
        />
        <ModuleRow
          {...props}
          name="discord"
          icon={<BrandGlyph brand="discord" size={16} />}
          label={localized("Discord voice channel", "Discord ses kanalı")}
          description={localized("Needs a one-time setup, see the Discord section.", "Kurulum gerekir, Discord bölümüne bak.")}
        />
      </SettingsGroup>
    </>
  );
}
