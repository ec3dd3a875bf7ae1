import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { FetchLike, LyricsResult } from "./lyrics_api";
import { LyricsLookup, useLyricsStore } from "./lyrics_store";
import type { MediaInfo } from "./model";

const info = (title: string): MediaInfo => ({
  key: `player|${title}|Band`,
  title,
  artist: "Band",
  album: "",
  source: "player",
  playing: true,
  positionMs: 0,
  durationMs: 100_000,
});
const synced = (text: string): LyricsResult => ({ status: "synced", lines: [{ t: 0, text }] });

/** Lookups that wait until the test answers them. */
function deferred() {
  const waiting = new Map<string, (r: LyricsResult) => void>();
  const asked: string[] = [];
  const lookup = (i: MediaInfo) =>
    new Promise<LyricsResult>((resolve) => {
      asked.push(i.title);
      waiting.set(i.key, resolve);
    });
  return { waiting, asked, lookup };
}

describe("LyricsLookup", () => {
  it("shows loading, then the result of the current track only, and caches every result", async () => {
    const { waiting, asked, lookup } = deferred();
    const store = new LyricsLookup(lookup);
    const a = info("A");
    const b = info("B");
    expect(store.resultFor(null)).toEqual({ status: "none" });

    store.ensure(a);
    expect(store.resultFor(a.key)).toEqual({ status: "loading" });
    // The track changes before A's reply: B is asked, A's late reply does not show for B.
    store.ensure(b);
    waiting.get(a.key)!(synced("a"));
    await Promise.resolve();
    await Promise.resolve();
    expect(store.resultFor(b.key)).toEqual({ status: "loading" });
    waiting.get(b.key)!({ status: "none" });
    await Promise.resolve();
    await Promise.resolve();
    expect(store.resultFor(b.key)).toEqual({ status: "none" });

    // Back to A and to B again: both from the cache, "none" included, nothing asked again.
    store.ensure(a);
    store.ensure(b);
    expect(store.resultFor(a.key)).toEqual(synced("a"));
    expect(store.resultFor(b.key)).toEqual({ status: "none" });
    expect(asked).toEqual(["A", "B"]);
  });

  it("asks once for a track whose lookup is already on the way", () => {
    const { asked, lookup } = deferred();
    const store = new LyricsLookup(lookup);
    store.ensure(info("A"));
    store.ensure(info("A"));
    expect(asked).toEqual(["A"]);
  });
});

describe("useLyricsStore", () => {
  function Probe({ track, enabled, fetcher }: { track: MediaInfo | null; enabled: boolean; fetcher: FetchLike }) {
    const result = useLyricsStore(track, enabled, { fetch: fetcher, base: "https://lyrics.test" });
    return <span>{result.status === "synced" ? result.lines.map((l) => l.text).join("/") : result.status}</span>;
  }

  it("sends no lookup while the media module is off", async () => {
    const asked: string[] = [];
    const fetcher: FetchLike = async (url) => {
      asked.push(url);
      return { ok: true, status: 200, text: async () => JSON.stringify(({ syncedLyrics: "[00:01.00]la" })) };
    };
    const { container, rerender } = render(<Probe track={info("A")} enabled={false} fetcher={fetcher} />);
    await act(async () => {});
    expect(container.textContent).toBe("none");
    expect(asked).toEqual([]);

    rerender(<Probe track={info("A")} enabled fetcher={fetcher} />);
    expect(container.textContent).toBe("loading");
    await act(async () => {});
    expect(container.textContent).toBe("la");
    expect(asked).toHaveLength(1);

    rerender(<Probe track={null} enabled fetcher={fetcher} />);
    expect(container.textContent).toBe("none");
  });
});
