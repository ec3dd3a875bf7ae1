import { useRef } from "react";
import { currentLanguage, localized } from "../lang";
import { BrandGlyph } from "../theme/brand_glyph";
import { CopyChip, Segmented, SettingsGroup, SettingsRow, SettingsSection, Switch } from "./controls";
import { credentialsCommit } from "./helpers";
import { settingBool, settingString } from "./model";
import { SecretInput } from "./secret_input";
import type { DiscordState } from "../discord/model";
import { discordStatusLine } from "./service_state";
import type { TabProps } from "./tab_general";
import { StatusText } from "./tab_limits";

/** Discord's developer applications page, and the redirect the user's own app must list. */
export const DISCORD_DEVELOPER_PAGE = "https://discord.com/developers/applications";
export const DISCORD_REDIRECT = "http://127.0.0.1";

function SetupSteps() {
  const code = (text: string) => <code className="sw-code">{text}</code>;
  const portal = DISCORD_DEVELOPER_PAGE.replace(/^https:\/\//, "");
  if (currentLanguage() === "tr") {
    return (
      <ol className="sw-steps">
        <li>
          {code(portal)}
          <CopyChip text={DISCORD_DEVELOPER_PAGE} /> adresinde <b>New Application</b> ile bir uygulama oluştur (adı önemli değil).
        </li>
        <li>
          <b>OAuth2</b> sayfasında <b>Client ID</b>'yi kopyala, <b>Client Secret</b> almak için <b>Reset Secret</b>.
        </li>
        <li>
          Aynı sayfada {code(DISCORD_REDIRECT)}
          <CopyChip text={DISCORD_REDIRECT} /> adresini <b>Redirects</b> kısmına ekleyip kaydet.
        </li>
        <li>İkisini aşağı yapıştır ve yukarıdan modülü aç.</li>
        <li>Discord'da çıkan izin penceresinde Yetkilendir'e bas. Bu bir kere sorulur.</li>
      </ol>
    );
  }
  return (
    <ol className="sw-steps">
      <li>
        At {code(portal)}
        <CopyChip text={DISCORD_DEVELOPER_PAGE} /> create an app with <b>New Application</b> (any name).
      </li>
      <li>
        On the <b>OAuth2</b> page, copy the <b>Client ID</b> and get a <b>Client Secret</b> with <b>Reset Secret</b>.
      </li>
      <li>
        On the same page, add {code(DISCORD_REDIRECT)}
        <CopyChip text={DISCORD_REDIRECT} /> under <b>Redirects</b> and save.
      </li>
      <li>Paste both below and turn the module on above.</li>
      <li>Press Authorize in the window Discord shows. It only asks once.</li>
    </ol>
  );
}

/** The own-app credentials: both are written together, trimmed, when either input loses the focus. */
function Credentials({ settings, update }: TabProps) {
  const stored = {
    clientId: settingString(settings, "/discord/clientId"),
    clientSecret: settingString(settings, "/discord/clientSecret"),
  };
  const typed = useRef({ ...stored });
  const commit = () => {
    const next = credentialsCommit(typed.current, stored);
    if (next) update("discord", next);
  };
  return (
    <SettingsGroup>
      <SettingsRow label="Client ID">
        <SecretInput
          label="Client ID"
          stored={stored.clientId}
          placeholder="1234567890123456789"
          onTyped={(t) => (typed.current.clientId = t)}
          commit={commit}
        />
      </SettingsRow>
      <SettingsRow label="Client Secret" description={localized("Only stored on this computer.", "Sadece bu bilgisayarda saklanır.")}>
        <SecretInput
          label="Client Secret"
          stored={stored.clientSecret}
          placeholder="••••••••••••••••"
          secret
          onTyped={(t) => (typed.current.clientSecret = t)}
          commit={commit}
        />
      </SettingsRow>
    </SettingsGroup>
  );
}

/** The "discord" tab: the connection's status, the notices, the connection mode and its setup. */
export function DiscordTab({ settings, update, discord }: TabProps & { discord: DiscordState }) {
  const status = discordStatusLine(discord);
  const mode = settingString(settings, "/discord/mode");
  const label = localized("Discord voice channel", "Discord ses kanalı");
  return (
    <>
      <SettingsSection
        subtitle={localized(
          "Shows your voice channel, who's talking and your mic state in the bar. The Discord desktop app must be running.",
          "Bulunduğun ses kanalını, kimin konuştuğunu ve mikrofon durumunu barda gösterir. Discord masaüstü uygulaması açık olmalı.",
        )}
      />
      <SettingsGroup>
        <SettingsRow icon={<BrandGlyph brand="discord" size={16} />} label={label} description={discord.error ?? undefined}>
          <StatusText status={status} />
          <Switch label={label} value={settingBool(settings, "/modules/discord")} onChange={(discord) => update("modules", { discord })} />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title={localized("Notifications", "Bildirimler")}>
        <SettingsRow
          label={localized("Joins and leaves", "Sese katılan / ayrılan")}
          description={localized(
            "A short notice when someone joins or leaves your voice channel.",
            "Bulunduğun ses kanalına biri girince ya da çıkınca barda kısa bir bildirim.",
          )}
        >
          <Switch
            label={localized("Joins and leaves", "Sese katılan / ayrılan")}
            value={settingBool(settings, "/notifications/discordVoice")}
            onChange={(discordVoice) => update("notifications", { discordVoice })}
          />
        </SettingsRow>
        <SettingsRow
          label={localized("Messages and calls", "Mesajlar ve aramalar")}
          description={localized(
            "Discord's own notifications (DMs, mentions, incoming calls). In Do Not Disturb Discord sends none; an incoming call is then picked up from the ringtone (without the caller's name).",
            "Discord'un kendi bildirimleri (DM, etiketlenme, gelen arama). Discord Rahatsız Etmeyin'deyken bildirim yollamaz; o zaman gelen arama zil sesinden anlaşılır (arayanın adı görünmez).",
          )}
        >
          <Switch
            label={localized("Messages and calls", "Mesajlar ve aramalar")}
            value={settingBool(settings, "/notifications/discordMessages")}
            onChange={(discordMessages) => update("notifications", { discordMessages })}
          />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup>
        <SettingsRow
          label={localized("Connection", "Bağlantı yolu")}
          description={
            mode === "custom"
              ? localized(
                  "Connects with your own Discord app; mic and headphone control work too. Needs the setup below.",
                  "Kendi Discord uygulamanla bağlanır; mikrofon ve kulaklık kontrolü de çalışır. Aşağıdaki kurulum gerekir.",
                )
              : localized(
                  'No setup. Discord asks once for "StreamKit" access; press Authorize. Uses Discord\'s own streaming overlay client; not officially supported and may not allow mic/headphone control.',
                  'Kurulum yok. Discord\'da bir kez "StreamKit" izni çıkar, Yetkilendir\'e bas. Discord\'un kendi yayın katmanı istemcisini kullanır; resmi olarak desteklenmez ve mikrofon/kulaklık kontrolüne izin vermeyebilir.',
                )
          }
        >
          <Segmented
            label={localized("Connection", "Bağlantı yolu")}
            options={[
              { value: "streamkit", label: localized("Quick (StreamKit)", "Hızlı (StreamKit)") },
              { value: "custom", label: localized("My own app", "Kendi uygulamam") },
            ]}
            value={mode}
            onChange={(m) => update("discord", { mode: m })}
          />
        </SettingsRow>
      </SettingsGroup>
      {mode === "custom" && (
        <>
          <SettingsGroup title={localized("Setup", "Kurulum")}>
            <div className="swe-steps-box">
              <SetupSteps />
            </div>
          </SettingsGroup>
          <Credentials settings={settings} update={update} />
        </>
      )}
    </>
  );
}
