import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BarApp } from "../bar/bar_app";
import { setLanguage } from "../lang";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { settle } from "../test/util";
import { OFFSETS_KEY, reloadLyricOffsets } from "./offsets";
import { setMeasuringContext } from "./sizing";
import { LyricOffsetChips } from "./lyrics_view";
import { LYRICS_API } from "./lyrics_api";
import { LyricTicker, slideSeconds } from "./media_compact";
import { lyricsButtonTitle } from "./media_detail";

const KEY = "Spotify.exe|Song|Band";
const track = {
  key: KEY,
  title: "Song",
  artist: "Band",
  album: "Album",
  source: "Spotify.exe",
  playing: true,
  positionMs: 0,
  durationMs: 200_000,
};
const ART = "data:image/png;base64,iVBORw0KGgo=";
const LRC = "[00:01.00]first words\n[00:03.00]second words\n[00:06.00]";

let fake: FakeShell;
let lyricRequests: string[];
const shownView = () => document.querySelector(".island")!.getAttribute("data-view");
const island = () => document.querySelector(".island") as HTMLElement;
const mediaCalls = () => fake.callsOf("media_command").map((c) => c.args);

function serveLyrics(body: unknown) {
  vi.stubGlobal("fetch", async (url: string) => {
    if (!url.startsWith(LYRICS_API)) throw new Error("only the lyrics service answers here");
    lyricRequests.push(url);
    return { ok: true, status: 200, text: async () => JSON.stringify(body) };
  });
}

beforeEach(() => {
  localStorage.clear();
  reloadLyricOffsets();
  setMeasuringContext(null);
  lyricRequests = [];
  serveLyrics({ syncedLyrics: LRC });
  fake = installFakeShell(window, { handlers: { media_command: () => null } });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setMeasuringContext(undefined);
  setLanguage("en");
  delete window.__TAVREL_IPC__;
});

async function startWithTrack(changes: Partial<typeof track> = {}) {
  render(<BarApp />);
  await settle();
  act(() => fake.fire("media-art", { key: KEY, url: ART }));
  act(() => fake.fire("media", { ...track, ...changes }));
  await settle();
}

describe("media store", () => {
  it("listens to both events before asking for a refresh, and holds art until its track plays", async () => {
    render(<BarApp />);
    await settle();
    const order = fake.calls.map((c) => (c.cmd === "shell:listen" ? `listen ${c.args.event}` : c.cmd));
    const refresh = order.indexOf("media_command");
    expect(order.indexOf("listen media")).toBeLessThan(refresh);
    expect(order.indexOf("listen media-art")).toBeLessThan(refresh);
    expect(mediaCalls()).toEqual([{ action: "refresh" }]);

    // Art for the next track arrives first; it shows only once that track's "media" does.
    act(() => fake.fire("media", track));
    act(() => fake.fire("media-art", { key: "other|Next|Band", url: ART }));
    await settle();
    expect(shownView()).toBe("media-compact");
    expect(island().querySelector("img")).toBeNull();
    act(() => fake.fire("media", { ...track, key: "other|Next|Band", title: "Next" }));
    expect(island().querySelector("img")!.getAttribute("src")).toBe(ART);

    act(() => fake.fire("media", null));
    await settle();
    expect(shownView()).toBe("idle");
  });

  it("shows no art from an address that is not data: or https:", async () => {
    render(<BarApp />);
    await settle();
    act(() => fake.fire("media-art", { key: KEY, url: "http://tracker.example/a.png" }));
    act(() => fake.fire("media", { ...track, title: '<img src=x onerror="alert(1)">' }));
    await settle();
    expect(island().querySelector("img")).toBeNull();
    expect(island().textContent).toContain('<img src=x onerror="alert(1)">');
  });
});

describe("media in the island", () => {
  it("shows the title in the bar, the artist while hovered, and the detail in the panel", async () => {
    await startWithTrack();
    expect(shownView()).toBe("media-compact");
    const bar = () => island().querySelector(".media-compact")!.textContent;
    expect(bar()).toBe("Song");
    act(() => fake.fire("pill-hover", true));
    expect(bar()).toBe("Song · Band");

    fireEvent.click(island());
    expect(shownView()).toBe("panel");
    expect(screen.getByText("Spotify")).toBeTruthy();
    expect(screen.getByText("Band")).toBeTruthy();
  });

  it.each([
    ["previous", "previous"],
    ["toggle", "toggle"],
    ["next", "next"],
  ])("the %s button sends %s and does not reach the island", async (button, action) => {
    await startWithTrack();
    act(() => fake.fire("pill-hover", true));
    fireEvent.click(island());
    fireEvent.click(document.querySelector(`.media-detail [data-action="${button}"]`)!);
    await settle();
    expect(mediaCalls().at(-1)).toEqual({ action });
    expect(shownView()).toBe("panel");
  });

  it("seeks to where the bar is clicked once the duration is known", async () => {
    await startWithTrack();
    act(() => fake.fire("pill-hover", true));
    fireEvent.click(island());
    const bar = screen.getByTestId("seek-bar");
    vi.spyOn(bar, "getBoundingClientRect").mockReturnValue({ left: 20, width: 400 } as DOMRect);
    fireEvent.click(bar, { clientX: 120 });
    await settle();
    expect(mediaCalls().at(-1)).toEqual({ action: "seek", positionMs: 50_000 });

    act(() => fake.fire("media", { ...track, durationMs: null }));
    fireEvent.click(screen.getByTestId("seek-bar"), { clientX: 120 });
    await settle();
    expect(mediaCalls().filter((c) => c.action === "seek")).toHaveLength(1);
  });

  it("the seek bar is a slider: the arrow keys step 5 s, Home and End go to the ends", async () => {
    await startWithTrack({ playing: false, positionMs: 65_400, durationMs: 200_000 });
    act(() => fake.fire("pill-hover", true));
    fireEvent.click(island());
    const slider = screen.getByRole("slider", { name: "Position" });
    expect([slider.getAttribute("aria-valuenow"), slider.getAttribute("aria-valuemax")]).toEqual(["65", "200"]);
    for (const [key, positionMs] of [
      ["ArrowRight", 70_400],
      ["ArrowLeft", 60_400],
      ["Home", 0],
      ["End", 200_000],
    ] as const) {
      fireEvent.keyDown(slider, { key });
      await settle();
      expect(mediaCalls().at(-1), key).toEqual({ action: "seek", positionMs });
    }
    fireEvent.keyDown(slider, { key: "a" });
    act(() => fake.fire("media", { ...track, durationMs: null }));
    fireEvent.keyDown(screen.getByRole("slider", { name: "Position" }), { key: "ArrowRight" });
    await settle();
    expect(mediaCalls().filter((c) => c.action === "seek")).toHaveLength(4);
  });

  it("names every icon-only button of the panel, the row controls and the settings header", async () => {
    await startWithTrack({ playing: true });
    act(() => fake.fire("pill-hover", true));
    fireEvent.click(island());
    for (const name of ["Previous", "Pause", "Next", "Settings", /lyrics/]) {
      expect(screen.getAllByRole("button", { name }).length, String(name)).toBeGreaterThan(0);
    }
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    for (const name of ["Back", "Close (Esc)"]) expect(screen.getByRole("button", { name }), name).toBeTruthy();
  });

  it("shows the position and the time left, fixed while paused", async () => {
    await startWithTrack({ playing: false, positionMs: 65_400, durationMs: 3_725_000 });
    act(() => fake.fire("pill-hover", true));
    fireEvent.click(island());
    expect(document.querySelector(".seek-times")!.textContent).toBe("1:05-60:59");
  });

  it("hides the media activity in the focus profile, where the panel opens on Focus", async () => {
    fake.stored = { profile: "focus" };
    await startWithTrack();
    expect(shownView()).toBe("idle");
    act(() => fake.fire("pill-hover", true));
    fireEvent.click(island());
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Focus");
  });

  it("follows the fullscreen game profile over the chosen one", async () => {
    await startWithTrack();
    expect(shownView()).toBe("media-compact");
    act(() => fake.fire("fullscreen", true));
    await settle();
    expect(document.querySelector(".island-row")!.getAttribute("data-hidden")).toBe("true");
    act(() => fake.fire("fullscreen", false));
    await settle();
    expect(shownView()).toBe("media-compact");
  });
});

describe("lyrics", () => {
  it("looks lyrics up once per track, with cleaned names, and not while the module is off", async () => {
    fake.stored = { modules: { media: false } };
    await startWithTrack({ title: "Song (Official Video)" });
    expect(lyricRequests).toEqual([]);
    act(() => fake.fire("settings-changed", { modules: { media: true } }));
    await settle();
    expect(lyricRequests).toHaveLength(1);
    const url = new URL(lyricRequests[0]);
    expect(url.pathname).toBe("/api/get");
    expect(url.searchParams.get("track_name")).toBe("Song");
    act(() => fake.fire("media", { ...track, positionMs: 10_000 }));
    await settle();
    expect(lyricRequests).toHaveLength(1);
  });

  it("runs the bar's lyric line with the position and the offset, and shows the lyrics in the panel", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "performance"] });
    localStorage.setItem("tavrel.lyrics", "true");
    await startWithTrack({ positionMs: 0 });
    await act(async () => {});
    const ticker = () => island().querySelector(".lyric-ticker-line:last-child")?.textContent;
    expect(ticker()).toBe("♪");
    await act(async () => void vi.advanceTimersByTime(1100));
    expect(ticker()).toBe("first words");
    await act(async () => void vi.advanceTimersByTime(2000));
    expect(ticker()).toBe("second words");

    // The panel shows the lyrics with its own line; the bar's line stops there.
    act(() => fake.fire("pill-hover", true));
    fireEvent.click(island());
    expect(document.querySelector(".lyrics-line[data-current]")!.textContent).toBe("second words");
    fireEvent.click(screen.getByText("Early"));
    fireEvent.click(screen.getByText("Early"));
    expect(screen.getByTitle("Reset").textContent).toBe("+0.50 s");
    expect(JSON.parse(localStorage.getItem(OFFSETS_KEY)!)).toEqual({ [KEY]: 500 });
    // At 3.1 s with the lyrics 0.5 s later, the first line is current again.
    expect(document.querySelector(".lyrics-line[data-current]")!.textContent).toBe("first words");

    fireEvent.click(screen.getByTitle("Hide lyrics"));
    expect(localStorage.getItem("tavrel.lyrics")).toBe("false");
    expect(document.querySelector(".lyrics-view")).toBeNull();
    expect(screen.getByTitle("Show lyrics")).toBeTruthy();
  });

  it("follows the default setting until the user chooses, and disables the button without lyrics", async () => {
    serveLyrics({ plainLyrics: "no times" });
    vi.stubGlobal(
      "fetch",
      async (url: string) => {
        if (!url.startsWith(LYRICS_API)) throw new Error("only the lyrics service answers here");
        lyricRequests.push(url);
        return url.includes("/api/search") ? { ok: true, status: 200, text: async () => "[]" } : { ok: true, status: 200, text: async () => JSON.stringify({ plainLyrics: "x" }) };
      },
    );
    fake.stored = { modules: { lyricsByDefault: true } };
    await startWithTrack();
    act(() => fake.fire("pill-hover", true));
    fireEvent.click(island());
    await settle();
    const button = screen.getByTitle("No lyrics found") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(lyricRequests.map((u) => new URL(u).pathname)).toEqual(["/api/get", "/api/search"]);
  });
});

describe("lyric offset chips", () => {
  it.each([
    ["en", 0, "In sync"],
    ["tr", 0, "Senkron"],
    ["en", 500, "+0.50 s"],
    ["tr", -250, "-0.25 sn"],
    ["en", 1250, "+1.25 s"],
  ])("in %s at %i ms show %s", (lang, offset, text) => {
    setLanguage(lang);
    render(<LyricOffsetChips offset={offset} setOffset={() => {}} />);
    expect(document.querySelector(".offset-chip.middle")!.textContent).toBe(text);
  });

  it.each([
    ["Early", 250],
    ["Late", -250],
    ["+0.25 s", 0],
  ])("%s sets the offset to %i", (label, expected) => {
    const set = vi.fn();
    render(<LyricOffsetChips offset={0 + (label === "+0.25 s" ? 250 : 0)} setOffset={set} />);
    fireEvent.click(screen.getByText(label));
    expect(set).toHaveBeenCalledWith(expected);
  });
});

describe("lyricsButtonTitle", () => {
  it.each([
    ["en", { status: "loading" as const }, false, "Looking for lyrics…"],
    ["tr", { status: "loading" as const }, false, "Sözler aranıyor…"],
    ["en", { status: "none" as const }, true, "No lyrics found"],
    ["tr", { status: "none" as const }, true, "Söz bulunamadı"],
    ["en", { status: "synced" as const, lines: [] }, true, "Hide lyrics"],
    ["tr", { status: "synced" as const, lines: [] }, true, "Sözleri gizle"],
    ["en", { status: "synced" as const, lines: [] }, false, "Show lyrics"],
    ["tr", { status: "synced" as const, lines: [] }, false, "Sözleri göster"],
  ])("%s %j shown %s: %s", (lang, result, shown, title) => {
    setLanguage(lang);
    expect(lyricsButtonTitle(result, shown)).toBe(title);
  });
});

describe("lyric ticker", () => {
  it.each([
    // line duration, slide seconds
    [10_000, 7.4],
    [1_000, 1.2],
    [20_000, 10],
  ])("a line of %i ms slides over %s s", (ms, seconds) => {
    expect(slideSeconds(ms)).toBeCloseTo(seconds, 10);
  });

  it("masks and left-aligns only a line too long for the bar", () => {
    // Without a canvas a character is 0.55 × 13.5 px: 20 characters fit in 240 - 84 px, 30 do not.
    const line = (text: string) => ({ index: 0, text, durationMs: 3000 });
    const { rerender } = render(<LyricTicker line={line("x".repeat(20))} width={240} />);
    expect(document.querySelector(".lyric-ticker")!.className).toBe("lyric-ticker");
    rerender(<LyricTicker line={line("x".repeat(30))} width={240} />);
    expect(document.querySelector(".lyric-ticker")!.className).toBe("lyric-ticker overflowing");
    expect(document.querySelector(".lyric-ticker-line")!.className).toContain("overflowing");
  });
});
