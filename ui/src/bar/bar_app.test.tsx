import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { settle } from "../test/util";
import { BarApp, PANEL_AUTO_CLOSE_MS } from "./bar_app";

let fake: FakeShell;
const shownView = () => document.querySelector(".island")!.getAttribute("data-view");
const island = () => document.querySelector(".island") as HTMLElement;

beforeEach(() => {
  fake = installFakeShell(window);
  // jsdom has no layout: give the island row a size so the reporter has something to send.
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("island-row")
      ? ({ x: 256, y: 10, width: 128, height: 32, top: 10, left: 256, right: 384, bottom: 42 } as DOMRect)
      : ({ x: 0, y: 0, width: 0, height: 0, top: 0, left: 0, right: 0, bottom: 0 } as DOMRect);
  });
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__TAVREL_IPC__;
});

describe("BarApp", () => {
  it("shows the idle clock and the peek while the native side reports hover", async () => {
    render(<BarApp />);
    await settle();
    expect(shownView()).toBe("idle");
    act(() => fake.fire("pill-hover", true));
    expect(shownView()).toBe("peek");
    act(() => fake.fire("pill-hover", false));
    expect(shownView()).toBe("idle");
  });

  it("opens the settings view for a pending request exactly once, even with double effects", async () => {
    fake.pendingSettings = true;
    render(
      <StrictMode>
        <BarApp />
      </StrictMode>,
    );
    await settle();
    expect(fake.callsOf("take_pending_settings")).toHaveLength(1);
    expect(shownView()).toBe("settings");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(shownView()).toBe("idle");

    fake.pendingSettings = true;
    act(() => fake.fire("open-settings", null));
    await settle();
    expect(fake.callsOf("take_pending_settings")).toHaveLength(2);
    expect(shownView()).toBe("settings");
    fireEvent.click(screen.getByTitle("Back"));
    expect(shownView()).toBe("panel");
  });

  it("holds the keyboard only while a settings view opened by a second start shows", async () => {
    const holding = () => document.querySelector("[data-keyboard]") != null;
    fake.pendingSettings = true;
    render(<BarApp />);
    await settle();
    expect(shownView()).toBe("settings");
    expect(holding()).toBe(true);
    fireEvent.click(screen.getByTitle("Back"));
    expect(shownView()).toBe("panel");
    expect(holding()).toBe(false);
    // Opened again from the panel by a click: the keyboard stays where it is.
    fireEvent.click(screen.getByTitle("Settings"));
    expect(shownView()).toBe("settings");
    expect(holding()).toBe(false);
  });

  it("opens the panel on a click and closes it after the cursor has left", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    render(<BarApp />);
    await settle();
    act(() => fake.fire("pill-hover", true));
    fireEvent.click(island());
    expect(shownView()).toBe("panel");
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Focus");
    act(() => fake.fire("pill-hover", false));
    act(() => void vi.advanceTimersByTime(PANEL_AUTO_CLOSE_MS - 50));
    act(() => fake.fire("pill-hover", true));
    act(() => void vi.advanceTimersByTime(PANEL_AUTO_CLOSE_MS * 2));
    expect(shownView()).toBe("panel");
    act(() => fake.fire("pill-hover", false));
    act(() => void vi.advanceTimersByTime(PANEL_AUTO_CLOSE_MS));
    expect(shownView()).toBe("idle");
  });

  it("keeps the settings view open without hover and shows Turkish texts after a language change", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fake.pendingSettings = true;
    render(<BarApp />);
    await settle();
    act(() => void vi.advanceTimersByTime(5000));
    expect(shownView()).toBe("settings");
    expect(document.documentElement.lang).toBe("en");
    fireEvent.click(screen.getByRole("radio", { name: "Türkçe" }));
    await settle();
    expect(fake.callsOf("set_settings").at(-1)!.args.value.general.language).toBe("tr");
    expect(screen.getByText("Ayarlar")).toBeTruthy();
    expect(screen.getByTitle("Kapat (Esc)")).toBeTruthy();
    expect(document.documentElement.lang).toBe("tr");
  });

  it("sends zeros while hidden and the island's rectangle again once it is back", async () => {
    fake.stored = { display: { fullscreen: "hide" } };
    render(<BarApp />);
    await settle();
    const rects = () => fake.callsOf("set_hit_region").map((c) => c.args.rect);
    expect(rects()).toEqual([{ x: 252, y: 6, w: 136, h: 40 }]);
    act(() => fake.fire("fullscreen", true));
    await settle();
    expect(document.querySelector(".island-row")!.getAttribute("data-hidden")).toBe("true");
    expect(rects().at(-1)).toEqual({ x: 0, y: 0, w: 0, h: 0 });
    act(() => fake.fire("fullscreen", false));
    await settle();
    expect(rects().at(-1)).toEqual({ x: 252, y: 6, w: 136, h: 40 });
    expect(rects()).toHaveLength(3);
  });

  it("shows an indicator over everything but the panel, keeps its clicks to itself and drops it after 1.8 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    render(<BarApp />);
    await settle();
    act(() => fake.fire("osd", { kind: "volume", level: 0.3, muted: false }));
    expect(shownView()).toBe("osd-volume");
    fireEvent.click(document.querySelector(".osd-volume")!);
    expect(shownView()).toBe("osd-volume");
    act(() => void vi.advanceTimersByTime(1800));
    expect(shownView()).toBe("idle");

    // Over the open panel an indicator is not shown; the panel stays.
    fireEvent.click(island());
    expect(shownView()).toBe("panel");
    act(() => fake.fire("osd", { kind: "lock", key: "caps", on: true }));
    expect(shownView()).toBe("panel");
  });
});
