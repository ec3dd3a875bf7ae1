// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatClock, mediaArtFrom, mediaInfoFrom, mediaPosition, sourceLabel } from "./model";

const track = {
  key: "spotify|Song|Band",
  title: "Song",
  artist: "Band",
  album: "Album",
  source: "Spotify.exe",
  playing: true,
  positionMs: 30_000,
  durationMs: 200_000,
};

describe("mediaInfoFrom", () => {
  it("reads a payload and counts null positions as 0", () => {
    expect(mediaInfoFrom(track)).toEqual(track);
    expect(mediaInfoFrom({ ...track, positionMs: null, durationMs: null })).toMatchObject({ positionMs: 0, durationMs: 0 });
  });
  it.each([[null], ["text"], [[track]], [{ ...track, key: 3 }], [{ ...track, key: "" }]])("treats %j as no media", (raw) => {
    expect(mediaInfoFrom(raw)).toBeNull();
  });
});

describe("mediaArtFrom", () => {
  it.each([
    ["data:image/png;base64,AAAA", true],
    ["https://example.com/a.png", true],
    ["http://example.com/a.png", false],
    ["javascript:alert(1)", false],
    ["data:text/html;base64,AAAA", false],
  ])("%s allowed: %s", (url, allowed) => {
    expect(mediaArtFrom({ key: "k", url })).toEqual(allowed ? { key: "k", url } : null);
  });
});

describe("mediaPosition", () => {
  it.each([
    // info changes, receivedAt, now, expected
    ["no info", null, 0, 5000, 0],
    ["playing adds elapsed time", {}, 1000, 3500, 32_500],
    ["paused stays fixed", { playing: false }, 1000, 60_000, 30_000],
    ["capped at the duration", { positionMs: 199_000 }, 0, 5000, 200_000],
    ["not capped without a duration", { positionMs: 199_000, durationMs: 0 }, 0, 5000, 204_000],
  ] as const)("%s", (_name, changes, receivedAt, now, expected) => {
    const info = changes == null ? null : { ...track, ...changes };
    expect(mediaPosition({ info, receivedAt }, now)).toBe(expected);
  });

  it("resuming continues from the latest event's position", () => {
    const paused = { info: { ...track, playing: false, positionMs: 40_000 }, receivedAt: 0 };
    expect(mediaPosition(paused, 10_000)).toBe(40_000);
    const resumed = { info: { ...track, playing: true, positionMs: 40_000 }, receivedAt: 10_000 };
    expect(mediaPosition(resumed, 12_000)).toBe(42_000);
  });
});

describe("sourceLabel", () => {
  it.each([
    ["Spotify.exe", "Spotify"],
    ["SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify", "Spotify"],
    ["chrome", "Chrome"],
    ["MSEdge", "Edge"],
    ["308046B0AF4A39CB", "308046B0AF4A39CB"],
    ["Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic", "Media Player"],
    ["AppleInc.AppleMusicWin_nzyj5cx40ttqa!App", "Apple Music"],
    ["foobar2000.EXE", "foobar2000"],
    ["C:\\Programs\\Player\\tune.exe", "tune"],
    ["Company.App_123!Player", "Player"],
    ["Company.App!", "Media"],
    ["", "Media"],
  ])("%s is %s", (source, label) => {
    expect(sourceLabel(source)).toBe(label);
  });
});

describe("formatClock", () => {
  it.each([
    [0, "0:00"],
    [59_999, "0:59"],
    [61_000, "1:01"],
    [3_725_000, "62:05"],
    [-5, "0:00"],
  ])("%i ms is %s", (ms, text) => {
    expect(formatClock(ms)).toBe(text);
  });
});
