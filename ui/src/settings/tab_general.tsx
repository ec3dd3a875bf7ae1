import { useEffect, useState } from "react";
import { inShell, invoke } from "../bridge";
import { localized } from "../lang";
import { Segmented, SettingsGroup, SettingsRow, SettingsSection, Switch } from "./controls";
import { minutesLabel, notificationsBlocked, roundsText } from "./helpers";
import { settingBool, settingNumber, settingString, type Json, type SettingsTree } from "./model";

export type TabProps = { settings: SettingsTree; update(section: string, partial: Json): void };

export const ACCESS_POLL_MS = 1500;

/**
 * The notification access answer while the row is shown: asked at once and then every 1.5 s.
 * The last answer stays until another comes; a rejection keeps it ("" at first).
 */
export function useNotificationAccess(): string {
  const [access, setAccess] = useState("");
  useEffect(() => {
    if (!inShell()) return;
    let live = true;
    const ask = () =>
      invoke<unknown>("notification_access").then(
        (answer) => live && typeof answer === "string" && setAccess(answer),
        () => {},
      );
    void ask();
    const timer = setInterval(ask, ACCESS_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return access;
}

function NotificationAccessRow({ settings, update }: TabProps) {
  const on = settingBool(settings, "/notifications/windows");
  const access = useNotificationAccess();
  const blocked = notificationsBlocked(on, access);
  const label = localized("Windows notifications", "Windows bildirimleri");
  return (
    <SettingsRow
      label={label}
      description={
        blocked
          ? localized(
              'Windows is blocking access: on the page that opens, turn on "Let desktop apps access your notifications".',
              'Windows izin vermiyor: açılan sayfada "Masaüstü uygulamalarının bildirimlere erişmesine izin ver" seçeneğini aç.',
            )
          : localized(
              "Notifications from every app also show in the bar, even during Windows' Do not disturb.",
              "Tüm uygulamaların bildirimleri barda da görünür. Windows'un Rahatsız Etmeyin modunda da gelir.",
            )
      }
    >
      <span hidden data-access={access} />
      {blocked && (
        <button type="button" className="sw-button" onClick={() => void invoke("open_notification_privacy").catch(() => {})}>
          {localized("Allow", "İzin ver")}
        </button>
      )}
      <Switch label={label} value={on} onChange={(windows) => update("notifications", { windows })} />
    </SettingsRow>
  );
}

function SystemSwitch({ settings, update, keyName, label, description }: TabProps & { keyName: string; label: string; description: string }) {
  return (
    <SettingsRow label={label} description={description}>
      <Switch label={label} value={settingBool(settings, `/system/${keyName}`)} onChange={(v) => update("system", { [keyName]: v })} />
    </SettingsRow>
  );
}

const minuteOptions = (values: number[]) => values.map((n) => ({ value: n, label: minutesLabel(n) }));

/** The "general" tab: language, start at sign-in, Pomodoro, system indicators, notifications, quit. */
export function GeneralTab(props: TabProps) {
  const { settings, update } = props;
  const pomodoro = (key: string) => settingNumber(settings, `/pomodoro/${key}`);
  return (
    <>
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
          description={localized("Tavrel opens automatically when you sign in.", "Bilgisayar açılınca Tavrel da otomatik açılır.")}
        >
          <Switch
            label={localized("Start with Windows", "Windows ile başlat")}
            value={settingBool(settings, "/general/autostart")}
            onChange={(autostart) => update("general", { autostart })}
          />
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup title="Pomodoro">
        <SettingsRow label={localized("Focus", "Odak")}>
          <Segmented label={localized("Focus", "Odak")} options={minuteOptions([25, 45, 50])} value={pomodoro("work")} onChange={(work) => update("pomodoro", { work })} />
        </SettingsRow>
        <SettingsRow label={localized("Break", "Mola")}>
          <Segmented label={localized("Break", "Mola")} options={minuteOptions([5, 10])} value={pomodoro("short")} onChange={(short) => update("pomodoro", { short })} />
        </SettingsRow>
        <SettingsRow label={localized("Long break", "Uzun mola")} description={roundsText(pomodoro("rounds"))}>
          <Segmented label={localized("Long break", "Uzun mola")} options={minuteOptions([15, 20, 30])} value={pomodoro("long")} onChange={(long) => update("pomodoro", { long })} />
        </SettingsRow>
        <SettingsRow label={localized("Rounds", "Tur")}>
          <Segmented
            label={localized("Rounds", "Tur")}
            options={[2, 3, 4, 6].map((n) => ({ value: n, label: String(n) }))}
            value={pomodoro("rounds")}
            onChange={(rounds) => update("pomodoro", { rounds })}
          />
        </SettingsRow>
      </SettingsGroup>

      <SettingsGroup title={localized("System indicators", "Sistem göstergeleri")}>
        <SystemSwitch
          {...props}
          keyName="volumeOsd"
          label={localized("Volume indicator", "Ses göstergesi")}
          description={localized(
            "Shows the level in the bar when the volume changes; click or drag the bar to set it.",
            "Ses değişince seviye barda görünür; çubuğa tıklayıp sürükleyerek ayarlanır.",
          )}
        />
        <SystemSwitch
          {...props}
          keyName="replaceWindowsOsd"
          label={localized("Hide Windows' volume flyout", "Windows'un ses penceresini gizle")}
          description={localized(
            "Tavrel handles the volume keys so Windows' own flyout stays closed. Turn off to see both.",
            "Ses tuşlarını Tavrel yönetir, böylece Windows'un kendi göstergesi açılmaz. Kapatırsan ikisi birden görünür.",
          )}
        />
        <SystemSwitch
          {...props}
          keyName="lockKeys"
          label="Caps / Num / Scroll Lock"
          description={localized("Briefly shows whether a lock key turned on or off.", "Kilit tuşlarına basınca açık/kapalı durumu kısaca görünür.")}
        />
        <SystemSwitch
          {...props}
          keyName="battery"
          label={localized("Charging", "Şarj")}
          description={localized("Shows the battery when a laptop is plugged in or unplugged.", "Dizüstünde şarja takınca/çıkarınca pil durumu görünür.")}
        />
      </SettingsGroup>

      <SettingsGroup title={localized("Notifications", "Bildirimler")}>
        <NotificationAccessRow {...props} />
      </SettingsGroup>

      <SettingsGroup>
        <SettingsRow
          label={localized("Quit Tavrel", "Tavrel'ı kapat")}
          description={localized(
            "Closes the app completely. Start Tavrel again to bring it back.",
            "Uygulamayı tamamen kapatır. Tekrar açmak için Tavrel'ı yeniden başlat.",
          )}
        >
          <button type="button" className="sw-button danger" onClick={() => void invoke("quit_app").catch(() => {})}>
            {localized("Quit", "Kapat")}
          </button>
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}
