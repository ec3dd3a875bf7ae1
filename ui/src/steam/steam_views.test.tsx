import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BarApp } from "../bar/bar_app";
import { setLanguage } from "../lang";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { settle } from "../test/util";
import type { SteamRecord } from "./model";
import { SteamCompact, SteamDetail } from "./steam_views";

afterEach(() => {
  setLanguage("en");
  vi.useRealTimers();
  delete window.__TAVREL_IPC__;
});

const record = (over: Partial<SteamRecord> = {}): SteamRecord => ({
  appId: 730,
  name: "Sample Game",
  phase: "downloading",
  downloaded: 1_500_000_000,
  total: 6_000_000_000,
  speedBps: 12_500_000,
  etaSecs: 3700,
  done: false,
  ...over,
});

const text = (el: ParentNode, selector: string) => el.querySelector(selector)?.textContent ?? null;

describe("Steam views", () => {
  it.each<[string, Partial<SteamRecord>, boolean, string, boolean]>([
    ["en", {}, false, "25%", true],
    ["en", {}, true, "13 MB/s", true],
    ["tr", {}, false, "%25", true],
    ["en", { speedBps: 0 }, true, "25%", true],
    ["en", { done: true }, true, "Done", false],
    ["tr", { done: true }, false, "Tamamlandı", false],
  ])("the bar in %s for %o, hovered %s, reads %s", (lang, over, hovered, side, ring) => {
    setLanguage(lang);
    const { container } = render(<SteamCompact record={record(over)} hovered={hovered} />);
    expect(text(container, ".steam-compact-name")).toBe("Sample Game");
    expect(text(container, ".steam-compact-side")).toBe(side);
    expect(container.querySelector(".progress-ring-arc") != null).toBe(ring);
  });

  it.each<[string, Partial<SteamRecord>, string[]]>([
    ["en", {}, ["DOWNLOADING", "1.5 GB / 6.0 GB", "25%", "↓ 13 MB/s", "~1 h 2 min left"]],
    ["tr", {}, ["İNDİRİLİYOR", "1,5 GB / 6,0 GB", "%25", "↓ 13 MB/s", "~1 sa 2 dk kaldı"]],
    ["en", { phase: "paused", speedBps: 0, etaSecs: null }, ["PAUSED", "1.5 GB / 6.0 GB", "25%", "—", ""]],
    ["en", { phase: "done", done: true, speedBps: 0, etaSecs: 0 }, ["DONE", "1.5 GB / 6.0 GB", "100%", "Download complete", ""]],
    ["tr", { phase: "done", done: true, speedBps: 0, etaSecs: null }, ["TAMAMLANDI", "1,5 GB / 6,0 GB", "%100", "İndirme tamamlandı", ""]],
  ])("the detail in %s for %o", (lang, over, expected) => {
    setLanguage(lang);
    const { container } = render(<SteamDetail record={record(over)} />);
    const parts = [".steam-detail-phase", ".steam-detail-sizes", ".steam-detail-percent", ".steam-speed", ".steam-eta"];
    expect(parts.map((p) => text(container, p) ?? "")).toEqual(expected);
  });

  it("loads the store image over https and hides it when it fails", () => {
    const { container, rerender } = render(<SteamDetail record={record()} />);
    const img = container.querySelector(".steam-header img")!;
    expect(img.getAttribute("src")).toBe("https://cdn.akamai.steamstatic.com/steam/apps/730/header.jpg");
    fireEvent.error(img);
    expect(container.querySelector(".steam-header img")).toBeNull();
    expect(container.querySelector(".steam-header")).not.toBeNull();
    rerender(<SteamDetail record={record({ appId: 0 })} />);
    expect(container.querySelector(".steam-header img")).toBeNull();
  });
});

describe("the Steam activity in the bar", () => {
  let fake: FakeShell;
  beforeEach(() => {
    fake = installFakeShell(window);
  });

  it("shows a download, its finish for 8 s, and a download that starts meanwhile stays", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    render(<BarApp />);
    await settle();
    const view = () => document.querySelector(".island")!.getAttribute("data-view");
    act(() => fake.fire("steam", record()));
    expect(text(document, ".steam-compact-side")).toBe("25%");
    act(() => fake.fire("steam", record({ done: true, phase: "done" })));
    act(() => fake.fire("steam", null));
    expect(view()).toBe("steam-done");
    act(() => void vi.advanceTimersByTime(4000));
    act(() => fake.fire("steam", record({ appId: 440, name: "Next Game", downloaded: 0 })));
    act(() => void vi.advanceTimersByTime(10_000));
    expect(view()).toBe("steam-compact");
    expect(text(document, ".steam-compact-name")).toBe("Next Game");

    act(() => fake.fire("steam", record({ appId: 440, done: true })));
    act(() => void vi.advanceTimersByTime(8000));
    expect(view()).toBe("idle");
  });
});
