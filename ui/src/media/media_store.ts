import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { inShell, invoke, subscribe } from "../bridge";
import { persistedState } from "../persisted";
import { useArtAccent } from "./accent";
import { currentLyricLine, type CurrentLyric, type LyricLine } from "./lrc";
import { artUrlOf, mediaArtFrom, mediaInfoFrom, mediaPosition, type MediaState } from "./model";

export type MediaAction = "toggle" | "next" | "previous" | "seek";

export type MediaStore = MediaState & {
  /** The art of the track shown, or null. */
  artUrl: string | null;
  accent: string;
  control(action: MediaAction, positionMs?: number): void;
};

/** The page's monotonic clock in ms. */
export const pageClock = () => performance.now();

const empty: MediaState = { info: null, receivedAt: 0, art: null };

/**
 * `MediaStore`: follows "media" and "media-art" and, once both are heard, asks the native side
 * to send the current state again. Art and info are kept apart: art for a track that is not
 * (yet) the one playing is held but not shown.
 */
export function useMediaStore(clock: () => number = pageClock): MediaStore {
  const [state, setState] = useState<MediaState>(empty);
  const now = useRef(clock);
  now.current = clock;

  useEffect(() => {
    if (!inShell()) return;
    let live = true;
    const media = subscribe("media", (m) => {
      const info = mediaInfoFrom(m.payload);
      const at = now.current();
      setState((s) => ({ ...s, info, receivedAt: at }));
    });
    const art = subscribe("media-art", (m) => {
      const next = mediaArtFrom(m.payload);
      if (next) setState((s) => ({ ...s, art: next }));
    });
    Promise.all([media.ready, art.ready]).then(() => {
      if (live) invoke("media_command", { action: "refresh" }).catch(() => {});
    });
    return () => {
      live = false;
      media.close();
      art.close();
    };
  }, []);

  const artUrl = artUrlOf(state);
  const accent = useArtAccent(artUrl);
  const control = useCallback((action: MediaAction, positionMs?: number) => {
    const args = action === "seek" ? { action, positionMs: positionMs ?? 0 } : { action };
    invoke("media_command", args).catch(() => {});
  }, []);
  return { ...state, artUrl, accent, control };
}

/** `MediaClock`: the position, re-rendering its user every interval while playing. */
export function useMediaClock(store: Pick<MediaState, "info" | "receivedAt">, intervalMs: number, clock: () => number = pageClock): number {
  const [, tick] = useReducer((n: number) => n + 1, 0);
  const playing = store.info?.playing === true;
  useEffect(() => {
    if (!playing) return;
    const timer = setInterval(tick, intervalMs);
    return () => clearInterval(timer);
  }, [playing, intervalMs]);
  return mediaPosition(store, clock());
}

/**
 * `LyricLineClock`: the bar's current lyric line, or null without lines. It re-renders just
 * after the next line is due (not on a fixed tick), counted from the offset-adjusted position.
 */
export function useLyricLineClock(
  store: Pick<MediaState, "info" | "receivedAt">,
  lines: readonly LyricLine[] | null,
  offsetMs: number,
  clock: () => number = pageClock,
): CurrentLyric | null {
  const [, tick] = useReducer((n: number) => n + 1, 0);
  const has = lines != null && lines.length > 0;
  const line = has ? currentLyricLine(lines, mediaPosition(store, clock()), offsetMs) : null;
  const next = has && line ? lines[line.index + 1] : undefined;
  const playing = store.info?.playing === true;
  const nextT = next?.t;
  const storeRef = useRef(store);
  storeRef.current = store;
  useEffect(() => {
    if (!playing || nextT === undefined) return;
    const at = mediaPosition(storeRef.current, clock()) - offsetMs;
    const timer = setTimeout(tick, Math.max(16, nextT - at) + 15);
    return () => clearTimeout(timer);
  }, [line?.index, nextT, playing, store.receivedAt, offsetMs, clock]);
  return line;
}

const isChoice = (v: unknown) => v === null || typeof v === "boolean";

/**
 * The lyrics switch: the user's last choice in local storage, or the default setting while the
 * user has made none. The toggle stores the opposite of what is shown.
 */
export function useLyricsSwitch(byDefault: boolean): [shown: boolean, toggle: () => void] {
  const [choice, setChoice] = persistedState<boolean | null>("tavrel.lyrics", null, isChoice);
  const shown = choice ?? byDefault;
  const toggle = useCallback(() => setChoice(!shown), [setChoice, shown]);
  return [shown, toggle];
}
