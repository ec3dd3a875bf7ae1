import { fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { settle } from "../test/util";
import { IslandBoundary } from "./island_boundary";
import { IslandStage } from "./island_stage";

let fake: FakeShell;
const shownView = () => document.querySelector(".island")?.getAttribute("data-view") ?? null;
const lastRect = () => fake.callsOf("set_hit_region").at(-1)?.args.rect;

beforeEach(() => {
  fake = installFakeShell(window);
  vi.spyOn(console, "error").mockImplementation(() => {});
  // jsdom has no layout: the row is as large as the island's view says.
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const island = this.classList.contains("island-row") ? this.querySelector(".island") : null;
    const w = Number(island?.getAttribute("data-width") ?? 0);
    const h = Number(island?.getAttribute("data-height") ?? 0);
    return { x: 320 - w / 2, y: 10, width: w, height: h, left: 320 - w / 2, top: 10, right: 320 + w / 2, bottom: 10 + h } as DOMRect;
  });
});
afterEach(() => {
  delete window.__TAVREL_IPC__;
});

let broken = false;
function Panel({ n }: { n: number }) {
  if (broken) throw new Error(`view ${n} failed`);
  return <IslandStage view={{ key: "panel", width: 440, height: 300, content: <p>{`panel ${n}`}</p> }} />;
}

describe("IslandBoundary", () => {
  it("falls back to the idle clock with its own small rectangle, and a click on it draws the page again", async () => {
    broken = false;
    const { rerender } = render(
      <IslandBoundary>
        <Panel n={1} />
      </IslandBoundary>,
    );
    await settle();
    expect(shownView()).toBe("panel");
    expect(lastRect()).toEqual({ x: 96, y: 6, w: 448, h: 308 });

    broken = true;
    rerender(
      <IslandBoundary>
        <Panel n={2} />
      </IslandBoundary>,
    );
    await settle();
    // The clock, not a blank window that still takes clicks where the panel was.
    expect(shownView()).toBe("idle");
    expect(document.querySelector(".idle-clock")?.textContent).toMatch(/\d{2}:\d{2}/);
    expect(lastRect()).toEqual({ x: 252, y: 6, w: 136, h: 40 });

    broken = false;
    fireEvent.click(document.querySelector(".island")!);
    await settle();
    expect(shownView()).toBe("panel");
    expect(document.body.textContent).toContain("panel 2");
  });

  it("empties the rectangle when even the clock cannot be drawn", async () => {
    broken = true;
    const stage = await import("./island_stage");
    vi.spyOn(stage, "IslandStage").mockImplementation(() => {
      throw new Error("no stage");
    });
    render(
      <IslandBoundary>
        <Panel n={1} />
      </IslandBoundary>,
    );
    await settle();
    expect(shownView()).toBeNull();
    expect(lastRect()).toEqual({ x: 0, y: 0, w: 0, h: 0 });
  });
});
