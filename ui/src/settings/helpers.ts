import { localized } from "../lang";
import { formatPercent } from "../theme/format";
import type { LimitsRecord } from "../limits/limits";
import type { UpdateStatus } from "../update/update_store";

// The settings view's small rules, kept apart from the components so they can be read (and
// tested) as plain functions.

/** One entry of the `list_monitors` reply. */
export type MonitorInfo = { id: string; width: number; height: number; primary: boolean };

/** The reply as monitors; entries of the wrong shape are left out, anything but a list is []. */
export function parseMonitors(raw: unknown): MonitorInfo[] {
  if (!Array.isArray(raw)) return [];
  const out: MonitorInfo[] = [];
  for (const m of raw) {
    if (!m || typeof m !== "object") continue;
    const { id, width, height, primary } = m as Record<string, unknown>;
    if (typeof id !== "string") continue;
    out.push({
      id,
      width: typeof width === "number" && Number.isFinite(width) ? width : 0,
      height: typeof height === "number" && Number.isFinite(height) ? height : 0,
      primary: primary === true,
    });
  }
  return out;
}

export type MonitorOption = { value: string; label: string };

/** "Main screen" first, then every monitor but the primary one, in list order. */
export function monitorOptions(monitors: MonitorInfo[]): MonitorOption[] {
  return [
    { value: "", label: localized("Main screen", "Ana ekran") },
    ...monitors
      .filter((m) => !m.primary)
      .map((m) => ({
        value: m.id,
        label: `${localized("Screen", "Ekran")} ${m.id.replace(/[^0-9]/g, "")} · ${m.width}×${m.height}`,
      })),
  ];
}

/** The option shown active: the stored id when it names a listed non-primary monitor, else "". */
export function activeMonitor(stored: string, monitors: MonitorInfo[]): string {
  return monitors.some((m) => !m.primary && m.id === stored) ? stored : "";
}

export const THRESHOLD_CHOICES = [0.5, 0.6, 0.75, 0.8, 0.9, 0.95] as const;

/** Removes the value when present, else adds it; the result is a new array in ascending order. */
export function toggleThreshold(current: readonly number[], value: number): number[] {
  if (current.includes(value)) return current.filter((v) => v !== value);
  return [...current, value].sort((a, b) => a - b);
}

/** The top-gap value to write on release, or null when nothing should be written. */
export function sliderCommit(shown: number, stored: number): number | null {
  return shown === stored ? null : shown;
}

/** The trimmed key to write, or null when it equals the stored one. */
export function keyCommit(typed: string, stored: string): string | null {
  const trimmed = typed.trim();
  return trimmed === stored ? null : trimmed;
}

/** Both Discord credentials, trimmed, when either typed text differs from its stored value. */
export function credentialsCommit(
  typed: { clientId: string; clientSecret: string },
  stored: { clientId: string; clientSecret: string },
): { clientId: string; clientSecret: string } | null {
  if (typed.clientId === stored.clientId && typed.clientSecret === stored.clientSecret) return null;
  return { clientId: typed.clientId.trim(), clientSecret: typed.clientSecret.trim() };
}

export type Dot = "green" | "red" | "orange" | "faint";
export type StatusLine = { dot: Dot; text: string };

/** The sessionKey row's status from the stored key and the limits state. */
export function claudeAccountStatus(storedKey: string, limits: LimitsRecord): StatusLine {
  if (storedKey === "") return { dot: "faint", text: localized("Using the estimate", "Tahmin kullanılıyor") };
  if (limits.claudeAccountError) return { dot: "red", text: localized("Error", "Hata") };
  const c = limits.claude;
  if (c && c.source === "account") {
    let text = `${localized("Connected", "Bağlı")} · ${localized("5 h", "5 saat")} ${formatPercent(c.blockRatio)}`;
    if (c.weekly) text += ` · ${localized("week", "hafta")} ${formatPercent(c.weekly.used)}`;
    return { dot: "green", text };
  }
  return { dot: "orange", text: localized("Connecting…", "Bağlanıyor…") };
}

/** `discordStatusText`: the connection status as words; an unknown status has none. */
export function discordStatusText(status: string): string {
  switch (status) {
    case "":
      return localized("Waiting…", "Bekleniyor…");
    case "off":
      return localized("Off", "Kapalı");
    case "needs_setup":
      return localized("Your own app needs a Client ID and Secret", "Kendi uygulaman için Client ID ve Secret gerekli");
    case "no_client":
      return localized("Discord isn't running", "Discord açık değil");
    case "authorizing":
      return localized("Waiting for approval in Discord", "Discord'da izin bekleniyor");
    case "connected":
      return localized("Connected", "Bağlı");
    case "error":
      return localized("Error", "Hata");
    default:
      return "";
  }
}

/** The Discord row's status from the connection status and the channel's name (or none). */
export function discordStatus(status: string, channelName: string | null): StatusLine {
  const dot: Dot = status === "connected" ? "green" : status === "error" ? "red" : status === "authorizing" ? "orange" : "faint";
  if (status === "connected") {
    return {
      dot,
      text:
        channelName != null
          ? `${localized("Connected", "Bağlı")} · ${channelName}`
          : localized("Connected · not in a voice channel", "Bağlı · ses kanalında değilsin"),
    };
  }
  return { dot, text: discordStatusText(status) };
}

function downloadingText(version: string, p: number): string {
  return localized(`Downloading v${version} · ${p}%`, `v${version} indiriliyor · %${p}`);
}

/** The "Check for updates" row's description for an update status. */
export function updateDescription(status: UpdateStatus): string {
  const version = status.version ?? "";
  switch (status.state) {
    case "checking":
      return localized("Checking…", "Denetleniyor…");
    case "downloading": {
      const p = typeof status.progress === "number" && Number.isFinite(status.progress) ? Math.round(status.progress * 100) : 0;
      return downloadingText(version, p);
    }
    case "ready":
      return localized(`v${version} is ready. Restart to finish.`, `v${version} hazır. Bitirmek için yeniden başlat.`);
    case "latest":
      return localized("You're up to date.", "En güncel sürümdesin.");
    case "dev":
      return localized("Updates work in the installed app only.", "Güncelleme sadece kurulu uygulamada çalışır.");
    case "error":
      return localized("Couldn't check: ", "Denetlenemedi: ") + (status.error ?? "");
    default:
      return localized("Checks every 6 hours.", "6 saatte bir denetlenir.");
  }
}

/** The update button: Restart when ready, else Check, disabled while a check or download runs. */
export function updateButton(status: UpdateStatus): { action: "restart" | "check"; disabled: boolean } {
  if (status.state === "ready") return { action: "restart", disabled: false };
  return { action: "check", disabled: status.state === "checking" || status.state === "downloading" };
}

/** Windows blocks the mirror: the switch is on and the last answer was denied or unspecified. */
export function notificationsBlocked(switchOn: boolean, access: string): boolean {
  return switchOn && (access === "denied" || access === "unspecified");
}

/** "{n} min" / "{n} dk". */
export function minutesLabel(n: number): string {
  return localized(`${n} min`, `${n} dk`);
}

/** "After every {rounds} rounds." / "Her {rounds} turda bir." */
export function roundsText(rounds: number): string {
  return localized(`After every ${rounds} rounds.`, `Her ${rounds} turda bir.`);
}

/** "4 s" / "4 sn". */
export function secondsLabel(ms: number): string {
  const s = ms / 1000;
  return localized(`${s} s`, `${s} sn`);
}
