// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fetchLyrics, LYRICS_TIMEOUT_MS, type FetchLike } from "./lyrics_api";

const BASE = "https://lyrics.test";
const track = {
  title: "Song (Official Video)",
  artist: "Band - Topic",
  album: "Album",
  source: "chrome.exe",
  durationMs: 180_400,
};
const LRC = "[00:01.00]hello\n[00:02.50]world";
const LINES = [
  { t: 1000, text: "hello" },
  { t: 2500, text: "world" },
];

type Route = (url: URL) => { ok?: boolean; body?: unknown; text?: () => Promise<string> } | Promise<never>;

/** A fetch that answers by path and records every address asked for. */
function fakeFetch(routes: Record<string, Route>) {
  const asked: URL[] = [];
  const fetcher: FetchLike = async (address) => {
    const url = new URL(address);
    asked.push(url);
    const route = routes[url.pathname];
    if (!route) return { ok: false, status: 404, text: async () => "{}" };
    const reply = await route(url);
    const ok = reply.ok ?? true;
    return { ok, status: ok ? 200 : 404, text: reply.text ?? (async () => JSON.stringify(reply.body)) };
  };
  return { fetcher, asked };
}

const run = (fetcher: FetchLike, t = track) => fetchLyrics(t, { fetch: fetcher, base: BASE });

describe("fetchLyrics", () => {
  it("asks for the exact track with cleaned names and uses its synced lyrics", async () => {
    const { fetcher, asked } = fakeFetch({ "/api/get": () => ({ body: { syncedLyrics: LRC } }) });
    expect(await run(fetcher)).toEqual({ status: "synced", lines: LINES });
    expect(asked).toHaveLength(1);
    expect(asked[0].origin).toBe(BASE);
    expect(Object.fromEntries(asked[0].searchParams)).toEqual({
      track_name: "Song",
      artist_name: "Band",
      album_name: "Album",
      duration: "180",
    });
  });

  it("leaves out an empty album and an unknown duration, and encodes names as query values", async () => {
    const { fetcher, asked } = fakeFetch({ "/api/get": () => ({ body: { syncedLyrics: LRC } }) });
    await run(fetcher, { ...track, title: "A&B=C?#", artist: "Ünlü", album: "", durationMs: 0 });
    expect([...asked[0].searchParams.keys()]).toEqual(["track_name", "artist_name"]);
    expect(asked[0].searchParams.get("track_name")).toBe("A&B=C?#");
    expect(asked[0].searchParams.get("artist_name")).toBe("Ünlü");
  });

  it("falls back to the search result closest in duration", async () => {
    const { fetcher, asked } = fakeFetch({
      "/api/get": () => ({ ok: false }),
      "/api/search": () => ({
        body: [
          { duration: 181, syncedLyrics: "" },
          { duration: 200, syncedLyrics: "[00:09.00]far" },
          { duration: 181, syncedLyrics: "[00:03.00]near" },
          { syncedLyrics: "[00:04.00]no duration" },
          { duration: 180, plainLyrics: "plain only" },
        ],
      }),
    });
    expect(await run(fetcher, { ...track, durationMs: 180_000 })).toEqual({ status: "synced", lines: [{ t: 3000, text: "near" }] });
    expect(asked.map((u) => u.pathname)).toEqual(["/api/get", "/api/search"]);
    expect(Object.fromEntries(asked[1].searchParams)).toEqual({ track_name: "Song", artist_name: "Band" });
  });

  it("searches when the exact match has no usable synced lyrics", async () => {
    const { fetcher, asked } = fakeFetch({
      "/api/get": () => ({ body: { plainLyrics: "words", syncedLyrics: null } }),
      "/api/search": () => ({ body: [{ duration: 180, syncedLyrics: LRC }] }),
    });
    expect(await run(fetcher)).toEqual({ status: "synced", lines: LINES });
    expect(asked).toHaveLength(2);
  });

  it.each<[string, Record<string, Route>]>([
    ["search fails", { "/api/search": () => ({ ok: false }) }],
    ["search finds nothing", { "/api/search": () => ({ body: [] }) }],
    ["the closest result has no time stamps", { "/api/search": () => ({ body: [{ duration: 180, syncedLyrics: "just words" }] }) }],
    ["search replies with no array", { "/api/search": () => ({ body: { error: "x" } }) }],
    ["the network fails", { "/api/get": () => Promise.reject(new TypeError("Failed to fetch")) }],
    ["the exact reply is not JSON", { "/api/get": () => ({ text: async () => "{bad" }) }],
    ["the search reply is not JSON", { "/api/search": () => ({ text: async () => "[{" }) }],
    // Usable lyrics, but beside a member nested past the depth limit, or padded past the size limit.
    [
      "the search reply nests too deep",
      { "/api/search": () => ({ text: async () => `[{"duration":180,"syncedLyrics":${JSON.stringify(LRC)},"x":${"[".repeat(100_000)}${"]".repeat(100_000)}}]` }) },
    ],
    [
      "the search reply is over the size limit",
      { "/api/search": () => ({ text: async () => `[{"duration":180,"syncedLyrics":${JSON.stringify(LRC)}}${" ".repeat(2 << 20)}]` }) },
    ],
  ])("gives none when %s", async (_name, routes) => {
    const { fetcher } = fakeFetch({ "/api/get": () => ({ ok: false }), ...routes });
    expect(await run(fetcher)).toEqual({ status: "none" });
  });

  describe("time-out", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("ends a request that never answers in none and aborts it", async () => {
      let signal: AbortSignal | undefined;
      const fetcher: FetchLike = (_url, init) => {
        signal = init?.signal;
        return new Promise(() => {});
      };
      const result = run(fetcher);
      await vi.advanceTimersByTimeAsync(LYRICS_TIMEOUT_MS - 1);
      expect(signal?.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(signal?.aborted).toBe(true);
      await expect(result).resolves.toEqual({ status: "none" });
    });

    it("also covers a reply whose body never arrives", async () => {
      const fetcher: FetchLike = async () => ({ ok: true, status: 200, text: () => new Promise<string>(() => {}) });
      const result = run(fetcher);
      await vi.advanceTimersByTimeAsync(LYRICS_TIMEOUT_MS);
      await expect(result).resolves.toEqual({ status: "none" });
    });
  });
});
