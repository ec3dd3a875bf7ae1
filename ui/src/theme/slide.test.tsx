import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { useState } from "react";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ActivityRowList } from "../activities/activity_rows";
import { DiscordDetail } from "../discord/discord_views";
import type { DiscordMember } from "../discord/model";
import { SegControl } from "../panel/seg_control";
import { Segmented } from "../settings/controls";
import { useWidthSpring } from "./slide";

// Every slide started, with the value it starts from (read as it starts) and its target.
const started = vi.hoisted(() => [] as { from: unknown; to: unknown; transition: Record<string, unknown> }[]);

vi.mock("framer-motion", async (original) => {
  const library = await original<typeof import("framer-motion")>();
  return {
    ...library,
    m: library.motion,
    animateSingleValue: ((value, to, transition) => {
      started.push({ from: (value as { get(): unknown }).get(), to, transition: { ...transition } });
      return library.animateSingleValue(value, to, transition);
    }) as typeof library.animateSingleValue,
  };
});

// jsdom lays nothing out: a small layout of our own. Options of a control sit 100 px apart and
// are 80, 90, 100... wide; boxes that slide sit in a grid of `columns` (100 x 50 cells); an
// element with a set width is that wide, one with `data-natural` is that wide by itself.
let columns = 1;
const sibling = (el: HTMLElement, match: (e: Element) => boolean) => [...(el.parentElement?.children ?? [])].filter(match).indexOf(el);
const isOption = (e: Element) => e.getAttribute("role") === "tab" || e.getAttribute("role") === "radio";
const isSlot = (e: Element) => e instanceof HTMLElement && e.dataset.slide !== undefined;
const layout: Record<string, (el: HTMLElement) => number> = {
  offsetLeft: (el) => (isSlot(el) ? (sibling(el, isSlot) % columns) * 100 : isOption(el) ? sibling(el, isOption) * 100 : 0),
  offsetTop: (el) => (isSlot(el) ? Math.floor(sibling(el, isSlot) / columns) * 50 : 0),
  offsetWidth: (el) =>
    el.style.width ? parseFloat(el.style.width) : el.dataset.natural ? Number(el.dataset.natural) : isOption(el) ? 80 + sibling(el, isOption) * 10 : 0,
};
const saved = Object.keys(layout).map((name) => [name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)!] as const);

beforeAll(() => {
  for (const [name, measure] of Object.entries(layout))
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: function (this: HTMLElement) { return measure(this); } });
});
afterAll(() => {
  for (const [name, descriptor] of saved) Object.defineProperty(HTMLElement.prototype, name, descriptor);
  MotionGlobalConfig.instantAnimations = false;
});
beforeEach(() => {
  started.length = 0;
  columns = 1;
  MotionGlobalConfig.instantAnimations = false;
});

const fromTo = () => started.map(({ from, to }) => [from, to]);

describe("the thumb", () => {
  const tabs = ["one", "two", "three"].map((value) => ({ value, label: value }));
  function Tabs() {
    const [value, setValue] = useState("one");
    return <SegControl options={tabs} value={value} onChange={setValue} role="tab" />;
  }

  it("slides from the option it left, also when taken over mid-way, and fills its option at rest", async () => {
    render(<Tabs />);
    const thumb = () => document.querySelector<HTMLElement>(".seg-thumb")!;
    expect(started).toEqual([]);
    expect(thumb().style.width).toBe("100%");

    fireEvent.click(screen.getByRole("tab", { name: "three" }));
    // From the first option (at 0, 80 wide) to the third (at 200, 100 wide), on the tabs' spring.
    expect(thumb().parentElement!.dataset.value).toBe("three");
    expect(fromTo()).toEqual([
      [-200, 0],
      [80, 100],
    ]);
    expect(started[0].transition).toMatchObject({ type: "spring", stiffness: 500, damping: 40 });

    // Before a frame has moved it, the thumb still shows over the first option: seen from the
    // second, that is 100 px to the left, and it is still 80 wide.
    started.length = 0;
    fireEvent.click(screen.getByRole("tab", { name: "two" }));
    expect(fromTo()).toEqual([
      [-100, 0],
      [80, 90],
    ]);
    await waitFor(() => expect(thumb().style.width).toBe("100%"), { timeout: 10_000 });
    expect(thumb().style.transform).toBe("none");
  });

  it("a segmented control's thumb springs on its own spring, and a value not offered leaves none to slide", () => {
    const options = [25, 45, 50].map((n) => ({ value: n, label: `${n} min` }));
    const { rerender } = render(<Segmented options={options} value={25} onChange={() => {}} />);
    rerender(<Segmented options={options} value={50} onChange={() => {}} />);
    expect(fromTo()).toEqual([
      [-200, 0],
      [80, 100],
    ]);
    expect(started[0].transition).toMatchObject({ type: "spring", stiffness: 500, damping: 38 });

    started.length = 0;
    rerender(<Segmented options={options} value={30} onChange={() => {}} />);
    expect(document.querySelector(".sw-seg-active")).toBeNull();
    rerender(<Segmented options={options} value={45} onChange={() => {}} />);
    expect(document.querySelector(".sw-seg-active")).not.toBeNull();
    expect(started).toEqual([]);
  });
});

describe("the width spring", () => {
  function Pill({ active }: { active: boolean }) {
    const width = useWidthSpring<HTMLButtonElement>(active, { type: "spring", stiffness: 500, damping: 40 });
    return (
      <button ref={width.ref} data-natural={active ? 100 : 44}>
        {width.measure}
        {active ? "label" : ""}
      </button>
    );
  }

  it("runs from the width before the change to the one the new content needs, then lets go", async () => {
    const { rerender } = render(<Pill active={false} />);
    const pill = screen.getByRole("button");
    rerender(<Pill active={false} />);
    expect(started).toEqual([]);

    rerender(<Pill active={true} />);
    expect(fromTo()).toEqual([[44, 100]]);
    // Held at the old width, padding included, until the spring moves it.
    expect([pill.style.width, pill.style.boxSizing, pill.style.minWidth]).toEqual(["44px", "border-box", "0px"]);

    // Taken back mid-way (the spring has brought it to 70): from where it stands.
    pill.style.width = "70px";
    started.length = 0;
    rerender(<Pill active={false} />);
    expect(fromTo()).toEqual([[70, 44]]);
    await waitFor(() => expect(pill.style.width).toBe(""), { timeout: 10_000 });
    expect([pill.style.boxSizing, pill.style.minWidth]).toEqual(["", ""]);
  });
});

describe("moving boxes", () => {
  const rows = (ids: string[]) => ids.map((id) => ({ id, row: id, pick: () => {} }));

  it("a reorder moves each row from its old place; a new row just appears", () => {
    const { rerender } = render(<ActivityRowList rows={rows(["a", "b", "c"])} />);
    expect(started).toEqual([]);
    rerender(<ActivityRowList rows={rows(["c", "a", "b", "d"])} />);
    // c from 100 below, a and b from 50 above; d is new. Rows only move vertically.
    expect(fromTo()).toEqual([
      [100, 0],
      [-50, 0],
      [-50, 0],
    ]);
    expect(started[0].transition).toMatchObject({ duration: 0.45, ease: [0.4, 0, 0.1, 1] });
    const c = document.querySelector<HTMLElement>('[data-activity="c"]')!;
    expect(c.dataset.slide).toBe("c");
  });

  const member = (id: string): DiscordMember => ({ id, name: id, avatarUrl: "", speaking: false, muted: false, deafened: false, isSelf: false });
  const detail = (ids: string[]) => (
    <DiscordDetail channel={{ id: "c", name: "General", guildName: "G", members: ids.map(member) }} selfMute={false} selfDeaf={false} canControl={false} command={() => {}} />
  );

  it("members close up once one has left, and make room when one joins", async () => {
    columns = 2;
    MotionGlobalConfig.instantAnimations = true;
    const { rerender } = render(detail(["a", "b", "c"]));
    // "a" fades out in place first; when it is gone, b and c move up into the grid's first cells.
    rerender(detail(["b", "c"]));
    await waitFor(() => expect(document.querySelector('[data-member="a"]')).toBeNull());
    expect(started.every((s) => s.transition.duration === 0.2)).toBe(true);
    expect(fromTo()).toEqual([
      [100, 0],
      [-100, 0],
      [50, 0],
    ]);

    // Once they are in their places, d joins.
    await waitFor(() => expect([...document.querySelectorAll<HTMLElement>("[data-slide]")].map((e) => e.style.transform)).toEqual(["none", "none"]));
    started.length = 0;
    act(() => rerender(detail(["d", "b", "c"])));
    // d takes the first cell; b moves right, c down-left to the next row.
    expect(fromTo()).toEqual([
      [-100, 0],
      [100, 0],
      [-50, 0],
    ]);
  });
});
