import type { ActivitySources } from "../activities/activity";
import { steamBubble, steamRow } from "../activities/kind_rows";
import { formatBytes, steamProgress, type SteamRecord } from "./model";
import { SteamCompact, SteamDetail } from "./steam_views";

/** The Steam activity's source: the download the store holds, with its views. */
export function steamSource(record: SteamRecord | null, hovered: boolean): ActivitySources["steam"] {
  if (!record) return null;
  const progress = steamProgress(record);
  return {
    done: record.done,
    paused: record.phase === "paused",
    views: () => ({
      compact: <SteamCompact record={record} hovered={hovered} />,
      detail: <SteamDetail record={record} />,
      row: steamRow({
        name: record.name,
        done: record.done,
        progress,
        downloaded: formatBytes(record.downloaded),
        total: formatBytes(record.total),
      }),
      bubble: steamBubble({ done: record.done, progress }),
    }),
  };
}
