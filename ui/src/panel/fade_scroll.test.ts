// @vitest-environment node
import { describe, expect, it } from "vitest";
import { fadeFlags, fadeMask } from "./fade_scroll";

describe("FadeScroll edges", () => {
  it.each([
    ["content that fits", 0, 300, 300, false, false],
    ["2 px of overflow are not worth a fade", 0, 300, 302, false, false],
    ["at the top of a long list", 0, 392, 800, false, true],
    ["2 px down is still the top", 2, 392, 800, false, true],
    ["3 px down", 3, 392, 800, true, true],
    ["2 px before the end counts as the end", 406, 392, 800, true, false],
    ["at the end", 408, 392, 800, true, false],
  ])("%s", (_name, top, client, height, above, below) => {
    expect(fadeFlags(top, client, height)).toEqual({ above, below });
  });

  it("fades only the edges with more behind them", () => {
    expect(fadeMask({ above: false, below: true })).toBe(
      "linear-gradient(to bottom, #000 0, #000 22px, #000 calc(100% - 28px), transparent 100%)",
    );
    expect(fadeMask({ above: true, below: false })).toBe(
      "linear-gradient(to bottom, transparent 0, #000 22px, #000 calc(100% - 28px), #000 100%)",
    );
  });
});
