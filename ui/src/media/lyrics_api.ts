import { getJson, type Fetcher } from "../net/get_json";
import { cleanTrackInfo } from "./clean";
import { parseLrc, type LyricLine } from "./lrc";
import type { MediaInfo } from "./model";

// The lookup against the public synced-lyrics web API. Its address is fixed here, at build
// time; tests pass their own.

export const LYRICS_API = "https://lrclib.net";
export const LYRICS_TIMEOUT_MS = 10_000;

export type LyricsResult = { status: "none" } | { status: "loading" } | { status: "synced"; lines: LyricLine[] };

export const NO_LYRICS: LyricsResult = Object.freeze({ status: "none" });
export const LOADING_LYRICS: LyricsResult = Object.freeze({ status: "loading" });

export type FetchLike = Fetcher;

export type LyricsOptions = { fetch?: FetchLike; base?: string; timeoutMs?: number };

type Track = Pick<MediaInfo, "title" | "artist" | "album" | "source" | "durationMs">;

const synced = (text: unknown): LyricsResult => {
  const lines = typeof text === "string" ? parseLrc(text) : [];
  return lines.length ? { status: "synced", lines } : NO_LYRICS;
};

/** `fetchLyrics`: the exact match first, then the closest search result; every failure is "none". */
export async function fetchLyrics(track: Track, options: LyricsOptions = {}): Promise<LyricsResult> {
  // The shared GET: the time-out covers the body, and the reply's size and nesting are bounded.
  const get = (url: string) => getJson(url, { fetch: options.fetch, timeoutMs });
  const base = options.base ?? LYRICS_API;
  const timeoutMs = options.timeoutMs ?? LYRICS_TIMEOUT_MS;
  const { title, artist } = cleanTrackInfo(track);
  try {
    const exact = new URLSearchParams({ track_name: title, artist_name: artist });
    if (track.album !== "") exact.set("album_name", track.album);
    if (track.durationMs > 0) exact.set("duration", String(Math.round(track.durationMs / 1000)));
    const got = await get(`${base}/api/get?${exact}`);
    if (got.ok) {
      const body = got.body as { syncedLyrics?: unknown } | null;
      const result = synced(body && typeof body === "object" ? body.syncedLyrics : "");
      if (result.status === "synced") return result;
    }

    const query = new URLSearchParams({ track_name: title, artist_name: artist });
    const found = await get(`${base}/api/search?${query}`);
    if (!found.ok || !Array.isArray(found.body)) return NO_LYRICS;
    const seconds = track.durationMs / 1000;
    const distance = (entry: { duration?: unknown }) =>
      Math.abs((typeof entry.duration === "number" && Number.isFinite(entry.duration) ? entry.duration : 0) - seconds);
    const candidates = found.body
      .filter((e): e is { syncedLyrics: string; duration?: unknown } =>
        typeof e === "object" && e !== null && typeof e.syncedLyrics === "string" && e.syncedLyrics !== "",
      )
      .sort((a, b) => distance(a) - distance(b));
    return candidates.length ? synced(candidates[0].syncedLyrics) : NO_LYRICS;
  } catch {
    return NO_LYRICS;
  }
}
