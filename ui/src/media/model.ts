// The now-playing record from the native media loop, and what the page derives from it.

/** The "media" payload. Positions are milliseconds; a null from the native side reads as 0. */
export type MediaInfo = {
  key: string;
  title: string;
  artist: string;
  album: string;
  source: string;
  playing: boolean;
  positionMs: number;
  durationMs: number;
};

/** The "media-art" payload: the art of the track with that key. */
export type MediaArt = { key: string; url: string };

export type MediaState = {
  info: MediaInfo | null;
  /** The page's monotonic clock (performance.now) when the info arrived. */
  receivedAt: number;
  art: MediaArt | null;
};

const text = (v: unknown) => (typeof v === "string" ? v : "");
const ms = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** A "media" payload as the page uses it; null (no media) for null or anything without a key. */
export function mediaInfoFrom(raw: unknown): MediaInfo | null {
  if (!isObject(raw) || typeof raw.key !== "string" || raw.key === "") return null;
  return {
    key: raw.key,
    title: text(raw.title),
    artist: text(raw.artist),
    album: text(raw.album),
    source: text(raw.source),
    playing: raw.playing === true,
    positionMs: ms(raw.positionMs),
    durationMs: ms(raw.durationMs),
  };
}

/** Images load only from data: and https: addresses. */
export function isSafeImageUrl(url: string): boolean {
  return /^data:image\//i.test(url) || /^https:\/\//i.test(url);
}

export function mediaArtFrom(raw: unknown): MediaArt | null {
  if (!isObject(raw) || typeof raw.key !== "string" || typeof raw.url !== "string") return null;
  return isSafeImageUrl(raw.url) ? { key: raw.key, url: raw.url } : null;
}

/** The art's address only while it belongs to the track shown. */
export function artUrlOf(state: Pick<MediaState, "info" | "art">): string | null {
  return state.info && state.art && state.art.key === state.info.key ? state.art.url : null;
}

/** The extrapolated playback position: the last report plus, while playing, the time since. */
export function mediaPosition(state: Pick<MediaState, "info" | "receivedAt">, now: number): number {
  const info = state.info;
  if (!info) return 0;
  const position = info.positionMs + (info.playing ? Math.max(0, now - state.receivedAt) : 0);
  return info.durationMs > 0 ? Math.min(position, info.durationMs) : position;
}

const PLAYERS: [string, string][] = [
  ["spotify", "Spotify"],
  ["chrome", "Chrome"],
  ["msedge", "Edge"],
  ["firefox", "Firefox"],
  ["opera", "Opera"],
  ["brave", "Brave"],
  ["vlc", "VLC"],
  ["zunemusic", "Media Player"],
  ["applemusic", "Apple Music"],
];

/** The player's name from its application identifier. */
export function sourceLabel(source: string): string {
  const lower = source.toLowerCase();
  for (const [needle, label] of PLAYERS) if (lower.includes(needle)) return label;
  const bare = source.replace(/\.exe$/i, "");
  const cut = Math.max(bare.lastIndexOf("!"), bare.lastIndexOf("\\"));
  return bare.slice(cut + 1) || "Media";
}

/** Minutes, ":" and two-digit seconds; minutes are not limited to 59. */
export function formatClock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
