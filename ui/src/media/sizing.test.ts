// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { mediaCompactWidth, setMeasuringContext, textWidth } from "./sizing";

// 10 px per character at any size, 5 at weight 400: easy numbers for the clamps.
const measure = (text: string, _size: number, weight = 600) => text.length * (weight === 400 ? 5 : 10);

describe("mediaCompactWidth", () => {
  it.each([
    // title, artist, hovered, lyric line, width
    ["title only", "x".repeat(15), "artist", false, null, 84 + 150 + 8],
    ["short title", "ab", "artist", false, null, 220],
    ["long title", "x".repeat(50), "artist", false, null, 400],
    ["hovered adds the artist", "x".repeat(15), "abcde", true, null, 84 + 150 + 5 * 8 + 8],
    ["hovered may grow to 460", "x".repeat(40), "abcdefghijklmnopq", true, null, 460],
    ["a lyric line", "t", "a", false, "y".repeat(20), 84 + 200 + 16],
    ["a short lyric line", "t", "a", true, "♪", 240],
    ["a long lyric line", "t", "a", false, "y".repeat(60), 520],
  ])("%s", (_name, title, artist, hovered, lyricLine, width) => {
    expect(mediaCompactWidth({ title, artist, hovered, lyricLine }, measure)).toBe(width);
  });
});

describe("textWidth", () => {
  afterEach(() => setMeasuringContext(undefined));

  it("measures in the weight, size and font stack asked for", () => {
    const fonts: string[] = [];
    const context = {
      font: "",
      measureText(text: string) {
        fonts.push(this.font);
        return { width: text.length * 7 } as TextMetrics;
      },
    };
    setMeasuringContext(context as unknown as CanvasRenderingContext2D);
    expect(textWidth("abc", 13.5)).toBe(21);
    textWidth("abc", 13, 400);
    expect(fonts).toEqual([
      '600 13.5px "Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif',
      '400 13px "Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif',
    ]);
  });

  it("estimates 0.55 of the size per character without a canvas", () => {
    setMeasuringContext(null);
    expect(textWidth("çğü", 20)).toBeCloseTo(33);
  });
});
