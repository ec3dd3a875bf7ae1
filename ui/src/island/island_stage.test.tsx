import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IslandStage } from "./island_stage";
import { growthProgress, keptInside, resolvedHeight, resolvedRadius, type IslandView } from "./view";

// jsdom has neither layout nor size observers: heights come from a data attribute and the
// observers fire when the test says so.
const observers = new Set<{ cb: ResizeObserverCallback; els: Set<Element> }>();
class FakeResizeObserver {
  private entry: { cb: ResizeObserverCallback; els: Set<Element> };
  constructor(cb: ResizeObserverCallback) {
    this.entry = { cb, els: new Set<Element>() };
    observers.add(this.entry);
  }
  observe(el: Element) {
    this.entry.els.add(el);
  }
  unobserve(el: Element) {
    this.entry.els.delete(el);
  }
  disconnect() {
    observers.delete(this.entry);
  }
}
function resize(el: Element) {
  for (const o of [...observers]) if (o.els.has(el)) o.cb([], o as never);
}

beforeEach(() => {
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return Number(this.querySelector("[data-h]")?.getAttribute("data-h") ?? 0);
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  observers.clear();
});

const card = (key: string, h: number): IslandView => ({ key, width: 440, height: "auto", content: <div data-h={h} data-card={key} /> });
const islandHeight = () => document.querySelector(".island")!.getAttribute("data-height");

describe("IslandStage", () => {
  it("takes an auto height only from the view that is current", () => {
    const { rerender } = render(<IslandStage view={{ key: "idle", width: 128, height: 32, content: "09:41" }} />);
    expect(islandHeight()).toBe("32");
    rerender(<IslandStage view={card("panel", 214)} />);
    expect(islandHeight()).toBe("214");
    rerender(<IslandStage view={card("settings", 330)} />);
    expect(islandHeight()).toBe("330");

    // The panel's content, still fading out, reflows and reports.
    const leaving = document.querySelector('[data-card="panel"]');
    expect(leaving).not.toBeNull();
    leaving!.setAttribute("data-h", "120");
    act(() => resize(leaving!.parentElement!));
    expect(islandHeight()).toBe("330");

    // Back to the panel: measured anew rather than reusing an old value.
    rerender(<IslandStage view={card("panel", 260)} />);
    expect(islandHeight()).toBe("260");
  });

  it("draws bubbles as named buttons whose clicks do not reach the island", () => {
    const island = vi.fn();
    const pinned = vi.fn();
    render(
      <IslandStage
        view={{ key: "idle", width: 128, height: 32, content: "09:41" }}
        bubbles={[{ key: "media", label: "Music", content: "♪", onClick: pinned }]}
        onClick={island}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Music" }));
    expect(pinned).toHaveBeenCalledTimes(1);
    expect(island).not.toHaveBeenCalled();
  });

  it("waits at 180 until the auto view itself has reported, and rounds a pill by default", () => {
    const auto = { key: "whats-new", height: "auto" as const };
    expect(resolvedHeight(auto, null)).toBe(180);
    expect(resolvedHeight(auto, { key: "panel", height: 214 })).toBe(180);
    expect(resolvedHeight(auto, { key: "whats-new", height: 96 })).toBe(96);
    expect(resolvedHeight({ key: "idle", height: 32 }, { key: "idle", height: 99 })).toBe(32);
    expect(resolvedRadius({}, 36)).toBe(18);
    expect(resolvedRadius({ radius: 25 }, 50)).toBe(25);
  });

  it("lets entering content show only as far as the growing dimensions have come", () => {
    const idle = { width: 128, height: 32 };
    const cases: [string, { width: number; height: number }, { width: number; height: number }, number][] = [
      ["not started", idle, { width: 240, height: 36 }, 0],
      ["half the width, all the height", { width: 184, height: 36 }, { width: 240, height: 36 }, 0.5],
      ["the slower dimension counts", { width: 240, height: 33 }, { width: 240, height: 36 }, 0.25],
      ["overshoot is done", { width: 243, height: 37 }, { width: 240, height: 36 }, 1],
      ["a shape that shrinks is no reason to wait", idle, { width: 100, height: 30 }, 1],
      ["the same size", idle, idle, 1],
    ];
    for (const [what, now, to, expected] of cases) expect(growthProgress(idle, now, to), what).toBeCloseTo(expected, 6);
  });

  it("lays an auto view out at its own width while the shape still grows towards it", () => {
    // Measured at the narrow width of the spring's start, a card would wrap into a far taller
    // one, and the height would spring past the window towards that.
    const { rerender } = render(<IslandStage view={{ key: "intro", width: 128, height: 32, content: "..." }} />);
    rerender(<IslandStage view={card("ask", 378)} />);
    const entering = document.querySelector('[data-card="ask"]')!.closest(".island-content") as HTMLElement;
    expect(entering.style.width).toBe("440px");
    expect((document.querySelector(".island") as HTMLElement).style.width).toBe("128px");
  });

  it("holds a spring's overshoot inside the room the window leaves, never a target beyond it", () => {
    const cases: [string, number, number, number, number][] = [
      ["overshoot past the room", 475, 462, 468, 468],
      ["overshoot inside the room", 465, 462, 468, 465],
      ["on its way", 300, 462, 468, 300],
      ["a target larger than the room is reached", 500, 500, 468, 500],
      ["and its overshoot held at the target", 506, 500, 468, 500],
    ];
    for (const [what, value, target, room, drawn] of cases) expect(keptInside(value, target, room), what).toBe(drawn);
  });
});
