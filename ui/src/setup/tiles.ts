import { localized } from "../lang";

export type TileId =
  | "media"
  | "lyrics"
  | "claude"
  | "limits"
  | "discord"
  | "steam"
  | "weather"
  | "notifications"
  | "volume"
  | "keys";

export type SetupTile = {
  id: TileId;
  color: string;
  label(): string;
  description(): string;
  pointers: string[];
  initial: boolean;
};

export const setupTiles: SetupTile[] = [
  {
    id: "media",
    color: "#ff7a59",
    label: () => localized("Music", "Müzik"),
    description: () => localized("Spotify, YouTube, any player", "Spotify, YouTube, her oynatıcı"),
    pointers: ["/modules/media"],
    initial: true,
  },
  {
    id: "lyrics",
    color: "#ff375f",
    label: () => localized("Lyrics", "Şarkı sözleri"),
    description: () => localized("Synced, shown right away", "Senkron, hemen açık"),
    pointers: ["/modules/lyricsByDefault"],
    initial: false,
  },
  {
    id: "claude",
    color: "#D97757",
    label: () => "Claude Code",
    description: () => localized("Working, needs approval, done", "Çalışıyor, onay, bitti"),
    pointers: ["/modules/claude"],
    initial: true,
  },
  {
    id: "limits",
    color: "#8ab4ff",
    label: () => localized("AI limits", "AI limitleri"),
    description: () => localized("Claude & Codex usage", "Claude ve Codex kullanımı"),
    pointers: ["/modules/limits", "/limitAlerts/enabled"],
    initial: true,
  },
  {
    id: "discord",
    color: "#5865F2",
    label: () => "Discord",
    description: () => localized("Voice, calls, messages", "Ses, aramalar, mesajlar"),
    pointers: ["/modules/discord", "/notifications/discordVoice", "/notifications/discordMessages"],
    initial: true,
  },
  {
    id: "steam",
    color: "#66c0f4",
    label: () => "Steam",
    description: () => localized("Download progress", "İndirme ilerlemesi"),
    pointers: ["/modules/steam"],
    initial: true,
  },
  {
    id: "weather",
    color: "#ffd60a",
    label: () => localized("Weather", "Hava durumu"),
    description: () => localized("Next to the clock, rain alerts", "Saatin yanında, yağmur uyarısı"),
    pointers: ["/modules/weather"],
    initial: true,
  },
  {
    id: "notifications",
    color: "#ff453a",
    label: () => localized("Notifications", "Bildirimler"),
    description: () => localized("Toasts from Windows apps", "Windows uygulamalarından"),
    pointers: ["/notifications/windows"],
    initial: true,
  },
  {
    id: "volume",
    color: "#30d158",
    label: () => localized("Volume", "Ses göstergesi"),
    description: () => localized("Replaces Windows' flyout", "Windows'unkinin yerine"),
    pointers: ["/system/volumeOsd", "/system/replaceWindowsOsd"],
    initial: true,
  },
  {
    id: "keys",
    color: "#bf5af2",
    label: () => localized("Caps Lock & battery", "Caps Lock ve şarj"),
    description: () => localized("Lock keys, charging", "Kilit tuşları, şarj"),
    pointers: ["/system/lockKeys", "/system/battery"],
    initial: true,
  },
];

export type Picks = Partial<Record<TileId, boolean>>;

/** The user's pick for a touched tile, else its initial state. */
export function tileOn(id: TileId, picks: Picks): boolean {
  const pick = picks[id];
  if (pick !== undefined) return pick;
  return setupTiles.find((t) => t.id === id)?.initial ?? false;
}

/** One [pointer, on] pair per pointer of every tile, in table order. */
export function tileChoices(picks: Picks): [string, boolean][] {
  return setupTiles.flatMap((t) => t.pointers.map((p): [string, boolean] => [p, tileOn(t.id, picks)]));
}

/** The `choices` of `install`: the language first, then on a first install the tiles. */
export function installChoices(language: string, firstInstall: boolean, picks: Picks): [string, string | boolean][] {
  return [["/general/language", language], ...(firstInstall ? tileChoices(picks) : [])];
}

/** The line under the progress title for a step id of "setup-step". */
export function stepText(step: string, uninstall: boolean): string {
  switch (step) {
    case "stop":
      return localized("Closing Tavrel", "Tavrel kapatılıyor");
    case "copy":
      return uninstall ? localized("Removing files", "Dosyalar siliniyor") : localized("Copying files", "Dosyalar kopyalanıyor");
    case "shortcut":
      return uninstall ? localized("Removing shortcut", "Kısayol kaldırılıyor") : localized("Adding to Start", "Başlat'a ekleniyor");
    case "register":
      return uninstall ? localized("Unregistering", "Kayıt siliniyor") : localized("Registering app", "Uygulama kaydediliyor");
    case "autostart":
      return localized("Setting up startup", "Başlangıç ayarlanıyor");
    default:
      return "";
  }
}

/** The install card's badge for an installed copy, or none on a first install. */
export function installBadge(installed: string | null, version: string): string | null {
  if (!installed) return null;
  if (installed === version) {
    return localized(
      "Already installed. Installing again repairs it; settings stay.",
      "Zaten yüklü. Tekrar yüklemek onarır; ayarların korunur.",
    );
  }
  return localized(
    `Updates v${installed} → v${version}. Your settings stay.`,
    `v${installed} → v${version} güncellenir. Ayarların korunur.`,
  );
}
