import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OFFSETS_KEY, readOffsets, reloadLyricOffsets, useLyricOffset, withOffset } from "./offsets";

beforeEach(() => {
  localStorage.clear();
  reloadLyricOffsets();
});
afterEach(() => localStorage.clear());

describe("stored offsets", () => {
  it.each([
    ["absent", null, {}],
    ["not JSON", "{oops", {}],
    ["an array", "[1,2]", {}],
    ["a number", "5", {}],
    ["valid", '{"a":500,"b":-250}', { a: 500, b: -250 }],
    ["with wrong values", '{"a":"500","b":null,"c":0,"d":750}', { d: 750 }],
  ])("read when %s", (_name, text, offsets) => {
    if (text != null) localStorage.setItem(OFFSETS_KEY, text);
    expect(readOffsets(localStorage)).toEqual(offsets);
  });

  it("never keeps a zero entry", () => {
    expect(withOffset({ a: 250 }, "a", 0)).toEqual({});
    expect(withOffset({ a: 250 }, "b", -250)).toEqual({ a: 250, b: -250 });
  });
});

describe("useLyricOffset", () => {
  function Chips({ track }: { track: string }) {
    const [offset, set] = useLyricOffset(track);
    return (
      <div>
        <span data-testid={`offset-${track}`}>{offset}</span>
        <button onClick={() => set(offset + 250)}>{`early-${track}`}</button>
        <button onClick={() => set(0)}>{`reset-${track}`}</button>
      </div>
    );
  }
  const stored = () => JSON.parse(localStorage.getItem(OFFSETS_KEY) ?? "null");

  it("stores changes per track and removes the entry on reset", () => {
    localStorage.setItem(OFFSETS_KEY, '{"other":-500}');
    const { getAllByText, getByTestId } = render(
      <>
        <Chips track="t1" />
        <Chips track="t1" />
        <Chips track="other" />
      </>,
    );
    act(() => getAllByText("early-t1")[0].click());
    expect(stored()).toEqual({ other: -500, t1: 250 });
    act(() => getAllByText("early-t1")[1].click());
    expect(stored()).toEqual({ other: -500, t1: 500 });
    // Every user of a track's offset sees the change.
    expect([...document.querySelectorAll('[data-testid="offset-t1"]')].map((e) => e.textContent)).toEqual(["500", "500"]);
    expect(getByTestId("offset-other").textContent).toBe("-500");
    act(() => getAllByText("reset-t1")[0].click());
    expect(stored()).toEqual({ other: -500 });
  });

  it("keeps working in page memory when the storage refuses writes", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const { getByText, getByTestId } = render(<Chips track="t" />);
    act(() => getByText("early-t").click());
    expect(getByTestId("offset-t").textContent).toBe("250");
  });
});
