import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialSpotlight, spotlightAt, spotlightStep, useChangeSpotlight, type SpotlightState } from "./spotlight";

type Item = { id: string; notifyKey?: string };
const media = (key: string): Item => ({ id: "media", notifyKey: key });
const discord: Item = { id: "discord" };

/** Runs lists through the reducer, one per second, and gives the spotlight after each. */
function spotlights(lists: Item[][]): (string | null)[] {
  let state: SpotlightState = initialSpotlight;
  return lists.map((list, i) => {
    state = spotlightStep(state, list, i * 1000);
    return spotlightAt(state, i * 1000);
  });
}

describe("spotlightStep", () => {
  it.each<[string, Item[][], (string | null)[]]>([
    ["the first list is only recorded", [[media("a"), { id: "steam", notifyKey: "active" }]], [null]],
    ["a track change spotlights media", [[media("a")], [media("b")]], [null, "media"]],
    [
      "pause and resume of one track does not (same key)",
      [[media("a")], [media("a")], [media("a")]],
      [null, null, null],
    ],
    ["an activity new to the list with a key counts", [[], [media("a")]], [null, "media"]],
    ["Discord in a channel never does", [[], [discord], [discord, media("a")]], [null, null, "media"]],
    [
      "the first changed activity in list order wins",
      [
        [{ id: "claude" }, media("a")],
        [{ id: "claude", notifyKey: "waiting" }, media("b")],
      ],
      [null, "claude"],
    ],
    [
      "an activity losing its key is no change of interest",
      [[{ id: "claude", notifyKey: "done" }], [{ id: "claude" }]],
      [null, null],
    ],
    [
      "a reorder alone spotlights nothing",
      [
        [media("a"), { id: "steam", notifyKey: "active" }],
        [{ id: "steam", notifyKey: "active" }, media("a")],
      ],
      [null, null],
    ],
    [
      "an activity that left and came back counts again",
      [[media("a")], [], [media("a")]],
      [null, null, "media"],
    ],
  ])("%s", (_name, lists, expected) => {
    expect(spotlights(lists)).toEqual(expected);
  });

  it("holds for 4 s and a newer change replaces it and restarts the hold", () => {
    let s = spotlightStep(initialSpotlight, [media("a"), { id: "steam", notifyKey: "active" }], 0);
    s = spotlightStep(s, [media("b"), { id: "steam", notifyKey: "active" }], 1000);
    expect(spotlightAt(s, 4999)).toBe("media");
    expect(spotlightAt(s, 5000)).toBeNull();
    s = spotlightStep(s, [media("b"), { id: "steam", notifyKey: "done" }], 3000);
    expect(spotlightAt(s, 6999)).toBe("steam");
    expect(spotlightAt(s, 7000)).toBeNull();
  });
});

describe("useChangeSpotlight", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function Probe({ list }: { list: Item[] }) {
    return <span>{useChangeSpotlight(list) ?? "none"}</span>;
  }

  it("clears itself 4 s after a change", () => {
    const { container, rerender } = render(<Probe list={[media("a")]} />);
    rerender(<Probe list={[media("b")]} />);
    expect(container.textContent).toBe("media");
    act(() => vi.advanceTimersByTime(3999));
    expect(container.textContent).toBe("media");
    act(() => vi.advanceTimersByTime(1));
    expect(container.textContent).toBe("none");
  });
});
