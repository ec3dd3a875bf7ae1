// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../lang";
import {
  etaText,
  formatBytes,
  formatEta,
  SteamState,
  steamHeaderUrl,
  steamPhaseLabel,
  steamProgress,
  steamRecordFrom,
  type SteamRecord,
} from "./model";

afterEach(() => {
  setLanguage("en");
  vi.useRealTimers();
});

const record = (over: Partial<SteamRecord> = {}): SteamRecord => ({
  appId: 730,
  name: "Sample Game",
  phase: "downloading",
  downloaded: 1_000_000_000,
  total: 4_000_000_000,
  speedBps: 12_500_000,
  etaSecs: 240,
  done: false,
  ...over,
});

describe("Steam figures", () => {
  it.each<[number, string, string]>([
    [1_500_000_000, "1.5 GB", "1,5 GB"],
    [15_000_000_000, "15 GB", "15 GB"],
    [9_990_000_000, "10.0 GB", "10,0 GB"],
    [123_456_000_000, "123 GB", "123 GB"],
    [1_000_000_000, "1.0 GB", "1,0 GB"],
    [950_000_000, "950 MB", "950 MB"],
    [999_900_000, "1000 MB", "1000 MB"],
    [1_000_000, "1 MB", "1 MB"],
    [999_499, "999 KB", "999 KB"],
    [1_500, "2 KB", "2 KB"],
    [0, "0 KB", "0 KB"],
    [Number.NaN, "0 KB", "0 KB"],
  ])("formatBytes(%d) is %s / %s", (bytes, en, tr) => {
    expect(formatBytes(bytes)).toBe(en);
    setLanguage("tr");
    expect(formatBytes(bytes)).toBe(tr);
  });

  it.each<[number, string, string]>([
    [45, "45 s", "45 sn"],
    [0.4, "1 s", "1 sn"],
    [59.4, "59 s", "59 sn"],
    [59.6, "60 s", "60 sn"],
    [60, "1 min", "1 dk"],
    [89, "1 min", "1 dk"],
    [90, "2 min", "2 dk"],
    [3570, "1 h 0 min", "1 sa 0 dk"],
    [3700, "1 h 2 min", "1 sa 2 dk"],
    [36_000, "10 h 0 min", "10 sa 0 dk"],
  ])("formatEta(%d) is %s / %s", (secs, en, tr) => {
    expect(formatEta(secs)).toBe(en);
    setLanguage("tr");
    expect(formatEta(secs)).toBe(tr);
  });

  it("writes the time left only for an estimate above zero", () => {
    expect([45, 3700, 0.4, 0, null].map(etaText)).toEqual(["~45 s left", "~1 h 2 min left", "~1 s left", null, null]);
    setLanguage("tr");
    expect(etaText(45)).toBe("~45 sn kaldı");
  });

  it.each<[Partial<SteamRecord>, number]>([
    [{ done: true, downloaded: 0, total: 0 }, 1],
    [{ downloaded: 1, total: 4 }, 0.25],
    [{ downloaded: 9, total: 4 }, 1],
    [{ downloaded: 9, total: 0 }, 0],
  ])("steamProgress of %o is %d", (over, expected) => {
    expect(steamProgress(record(over))).toBe(expected);
  });

  it("names every phase in both languages; an unknown one reads as updating", () => {
    const phases = ["downloading", "staging", "committing", "verifying", "preallocating", "paused", "updating", "done", "toString", "odd"];
    expect(phases.map(steamPhaseLabel)).toEqual([
      "Downloading", "Preparing", "Installing", "Verifying", "Allocating", "Paused", "Updating", "Done", "Updating", "Updating",
    ]);
    setLanguage("tr");
    expect(phases.slice(0, 8).map(steamPhaseLabel)).toEqual([
      "İndiriliyor", "Hazırlanıyor", "Yükleniyor", "Doğrulanıyor", "Yer ayrılıyor", "Duraklatıldı", "Güncelleniyor", "Tamamlandı",
    ]);
  });

  it("builds the store image address only from a plain app id", () => {
    expect(steamHeaderUrl(730, "https://img.test")).toBe("https://img.test/steam/apps/730/header.jpg");
    expect([0, -5, 1.5, Number.NaN].map((id) => steamHeaderUrl(id))).toEqual([null, null, null, null]);
  });
});

describe("steam payloads", () => {
  it("reads wrongly typed fields as empty and ignores what is no record", () => {
    expect(steamRecordFrom(null)).toBeNull();
    for (const raw of [undefined, 5, "x", true, [record()]]) expect(steamRecordFrom(raw)).toBeUndefined();
    expect(
      steamRecordFrom({ appId: "730/../../x", name: 5, phase: null, downloaded: "7", total: -1, speedBps: Infinity, etaSecs: "3", done: "yes" }),
    ).toEqual({ appId: 0, name: "", phase: "", downloaded: 0, total: 0, speedBps: 0, etaSecs: null, done: false });
    expect(steamRecordFrom({ ...record(), extra: {} })).toEqual(record());
    let deep: unknown = {};
    for (let i = 0; i < 100_000; i++) deep = { name: deep };
    expect(steamRecordFrom(deep)?.name).toBe("");
  });
});

describe("SteamState", () => {
  const start = () => {
    vi.useFakeTimers();
    const seen: (SteamRecord | null)[] = [];
    const state = new SteamState((r) => seen.push(r));
    return { state, seen };
  };

  it("keeps a finished download for 8 s after it is reported, through the null that follows", () => {
    const { state, seen } = start();
    state.take(record());
    state.take(record({ done: true, phase: "done", speedBps: 0, etaSecs: null }));
    vi.advanceTimersByTime(1000);
    state.take(null);
    expect(state.current?.done).toBe(true);
    vi.advanceTimersByTime(6999);
    expect(state.current?.done).toBe(true);
    vi.advanceTimersByTime(1);
    expect(state.current).toBeNull();
    expect(seen.at(-1)).toBeNull();
  });

  it("does not clear a download that starts while a finished one is held", () => {
    const { state } = start();
    state.take(record({ done: true, phase: "done" }));
    vi.advanceTimersByTime(3000);
    state.take(record({ appId: 440, name: "Next Game", downloaded: 10 }));
    vi.advanceTimersByTime(20_000);
    expect(state.current).toMatchObject({ appId: 440, done: false });

    // Its own finish is held for its own 8 s.
    state.take(record({ appId: 440, done: true }));
    vi.advanceTimersByTime(7999);
    expect(state.current?.appId).toBe(440);
    vi.advanceTimersByTime(1);
    expect(state.current).toBeNull();
  });

  it("holds another game's finish for a full 8 s, a repeat of the same one not longer", () => {
    const { state } = start();
    state.take(record({ done: true }));
    vi.advanceTimersByTime(5000);
    state.take(record({ done: true }));
    vi.advanceTimersByTime(3000);
    expect(state.current).toBeNull();

    state.take(record({ done: true }));
    vi.advanceTimersByTime(5000);
    state.take(record({ appId: 440, done: true }));
    vi.advanceTimersByTime(7999);
    expect(state.current?.appId).toBe(440);
    vi.advanceTimersByTime(1);
    expect(state.current).toBeNull();
  });

  it("clears a live download on null and ignores payloads that are no record", () => {
    const { state, seen } = start();
    state.take(record());
    state.take(42);
    state.take("steam");
    expect(state.current?.appId).toBe(730);
    state.take(null);
    expect(state.current).toBeNull();
    expect(seen).toHaveLength(2);
    state.take(record({ done: true }));
    state.dispose();
    vi.advanceTimersByTime(10_000);
    expect(seen.at(-1)?.done).toBe(true);
  });
});
