// @vitest-environment node
import { describe, expect, it } from "vitest";
import { currentLyricLine, parseLrc } from "./lrc";

describe("parseLrc", () => {
  it("reads stamps, skips tag lines and sorts by time", () => {
    const text = [
      "[ar:Someone]",
      "[ti:Song]",
      "[00:12.50]first line",
      "[01:02][01:40]chorus",
      "\r",
      "[00:30.123] second [x] line ",
      "no stamp here",
      "[00:05.00]",
    ].join("\r\n");
    expect(parseLrc(text)).toEqual([
      { t: 5000, text: "" },
      { t: 12500, text: "first line" },
      { t: 30123, text: "second  line" },
      { t: 62000, text: "chorus" },
      { t: 100000, text: "chorus" },
    ]);
  });

  it("rounds fractional stamps to whole milliseconds and keeps equal times in order", () => {
    expect(parseLrc("[00:01.0005]a\n[00:01.001]b\n[00:00.1]c")).toEqual([
      { t: 100, text: "c" },
      { t: 1001, text: "a" },
      { t: 1001, text: "b" },
    ]);
  });

  it("gives nothing for text without stamps", () => {
    expect(parseLrc("")).toEqual([]);
    expect(parseLrc("plain lyrics\nwithout times")).toEqual([]);
  });
});

describe("currentLyricLine", () => {
  const lines = parseLrc("[00:10.00]one\n[00:20.00]\n[00:30.00]three");
  it.each([
    // position, offset, index, text, durationMs
    [0, 0, -1, "♪", 10000],
    [9999, 0, -1, "♪", 1],
    [10000, 0, 0, "one", 10000],
    [15000, 0, 0, "one", 5000],
    [20000, 0, 1, "♪", 10000],
    [45000, 0, 2, "three", 4000],
    // A positive offset makes the lyrics follow later.
    [10100, 250, -1, "♪", 150],
    [10250, 250, 0, "one", 10000],
    // A negative offset brings them sooner.
    [9800, -250, 0, "one", 9950],
    // An offset larger than the position looks before the start.
    [100, 500, -1, "♪", 10000],
  ])("at %i ms with offset %i: line %i %s, %i ms to the next", (position, offset, index, text, durationMs) => {
    expect(currentLyricLine(lines, position, offset)).toEqual({ index, text, durationMs });
  });

  it("has no line and the default duration without lyrics", () => {
    expect(currentLyricLine([], 5000)).toEqual({ index: -1, text: "♪", durationMs: 4000 });
  });
});
