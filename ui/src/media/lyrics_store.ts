import { useEffect, useReducer, useRef } from "react";
import { fetchLyrics, LOADING_LYRICS, NO_LYRICS, type LyricsOptions, type LyricsResult } from "./lyrics_api";
import type { MediaInfo } from "./model";

/**
 * The lyrics of every track seen, by track key, for the page's lifetime ("none" included, so a
 * failed lookup is not retried). What is shown is always the entry of the current key, so a
 * reply for a track that has since changed is kept but never shown in its place.
 */
export class LyricsLookup {
  private readonly cache = new Map<string, LyricsResult>();
  private readonly inFlight = new Set<string>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly lookup: (info: MediaInfo) => Promise<LyricsResult>) {}

  /** The result for a track key: null (no track, or lookups off) is "none". */
  resultFor(key: string | null): LyricsResult {
    if (key == null) return NO_LYRICS;
    return this.cache.get(key) ?? LOADING_LYRICS;
  }

  /** Starts the lookup for a track unless its result is known or on the way. */
  ensure(info: MediaInfo): void {
    const key = info.key;
    if (this.cache.has(key) || this.inFlight.has(key)) return;
    this.inFlight.add(key);
    this.lookup(info)
      .catch(() => NO_LYRICS)
      .then((result) => {
        this.inFlight.delete(key);
        this.cache.set(key, result);
        for (const l of this.listeners) l();
      });
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

/**
 * `LyricsStore`: the result for the current track. Nothing is asked while `enabled` (the media
 * module) is off: what the user listens to is not sent out for a view that is not shown.
 */
export function useLyricsStore(info: MediaInfo | null, enabled: boolean, options?: LyricsOptions): LyricsResult {
  const store = useRef<LyricsLookup | null>(null);
  const opts = useRef(options);
  opts.current = options;
  store.current ??= new LyricsLookup((i) => fetchLyrics(i, opts.current));
  const lookup = store.current;
  const [, changed] = useReducer((n: number) => n + 1, 0);
  useEffect(() => lookup.subscribe(changed), [lookup]);

  const key = info && enabled ? info.key : null;
  const latest = useRef(info);
  latest.current = info;
  useEffect(() => {
    if (key != null && latest.current) lookup.ensure(latest.current);
  }, [key, lookup]);
  return lookup.resultFor(key);
}
