import { localized } from "../lang";
import { useEventValue, useNativeStore } from "../store";
import { formatPercent } from "../theme/format";

// What the Discord and Steam tabs read of those services: only the parts they show. The bar's
// own Discord and Steam stores carry more; these readings take the same payloads.

/** The part of the "discord" state the Discord tab shows. */
export type DiscordLine = { status: string; error: string | null; channelName: string | null };

export const initialDiscordLine: DiscordLine = { status: "", error: null, channelName: null };

const record = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

export function discordLineFrom(raw: unknown): DiscordLine {
  const s = record(raw);
  if (!s) return initialDiscordLine;
  const channel = record(s.channel);
  return {
    status: typeof s.status === "string" ? s.status : "",
    error: typeof s.error === "string" && s.error !== "" ? s.error : null,
    channelName: channel && typeof channel.name === "string" ? channel.name : null,
  };
}

/** The Discord state while the tab is shown: `get_discord` at once, then every "discord". */
export function useDiscordLine(): DiscordLine {
  return useNativeStore<DiscordLine>({ event: "discord", command: "get_discord", initial: initialDiscordLine, fromNative: discordLineFrom })[0];
}

/** The part of the "steam" record the Steam tab shows. */
export type SteamLine = { name: string; phase: string; downloaded: number; total: number; done: boolean };

const amount = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

export function steamLineFrom(raw: unknown): SteamLine | null {
  const r = record(raw);
  if (!r) return null;
  return {
    name: typeof r.name === "string" ? r.name : "",
    phase: typeof r.phase === "string" ? r.phase : "",
    downloaded: amount(r.downloaded),
    total: amount(r.total),
    done: r.done === true,
  };
}

/** The last "steam" record; null clears it. Held by the bar so a tab opened later sees it. */
export function useSteamLine(): SteamLine | null {
  return useEventValue<SteamLine | null>("steam", null, steamLineFrom);
}

const PHASES: Record<string, [string, string]> = {
  downloading: ["Downloading", "İndiriliyor"],
  staging: ["Preparing", "Hazırlanıyor"],
  committing: ["Installing", "Yükleniyor"],
  verifying: ["Verifying", "Doğrulanıyor"],
  preallocating: ["Allocating", "Yer ayrılıyor"],
  paused: ["Paused", "Duraklatıldı"],
  updating: ["Updating", "Güncelleniyor"],
  done: ["Done", "Tamamlandı"],
};

export function phaseLabel(phase: string): string {
  const [en, tr] = Object.hasOwn(PHASES, phase) ? PHASES[phase] : PHASES.updating;
  return localized(en, tr);
}

/** Decimal units: GB with one decimal below 10 GB, whole MB from a megabyte, else whole KB. */
export function bytesText(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(bytes >= 1e10 ? 0 : 1)} GB`;
  if (bytes >= 1e6) return `${Math.round(bytes / 1e6)} MB`;
  return `${Math.round(bytes / 1e3)} KB`;
}

/** "name · phase · 42% (1.2 GB / 3.0 GB)", or "No download". */
export function steamNowText(line: SteamLine | null): string {
  if (!line) return localized("No download", "İndirme yok");
  const progress = line.done ? 1 : line.total > 0 ? Math.min(1, line.downloaded / line.total) : 0;
  return `${line.name} · ${phaseLabel(line.done ? "done" : line.phase)} · ${formatPercent(progress)} (${bytesText(line.downloaded)} / ${bytesText(line.total)})`;
}
