import { localized } from "../lang";
import type { DiscordState } from "../discord/model";
import { formatBytes, steamPhaseLabel, steamProgress, type SteamRecord } from "../steam/model";
import { formatPercent } from "../theme/format";
import { discordStatus, type StatusLine } from "./helpers";

// What the Discord and Steam tabs show of the bar's Discord and Steam stores.

/** The Discord row's status: the channel's name only while connected in one. */
export function discordStatusLine(state: Pick<DiscordState, "status" | "channel">): StatusLine {
  return discordStatus(state.status, state.status === "connected" && state.channel ? state.channel.name : null);
}

/** "name · phase · 42% (1.2 GB / 3.0 GB)", or "No download". */
export function steamNowText(record: SteamRecord | null): string {
  if (!record) return localized("No download", "İndirme yok");
  const phase = steamPhaseLabel(record.done ? "done" : record.phase);
  return `${record.name} · ${phase} · ${formatPercent(steamProgress(record))} (${formatBytes(record.downloaded)} / ${formatBytes(record.total)})`;
}
