// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../lang";
import { alertGlow, formatAgo, formatElapsed, formatTimeLeft, formatTokens, usageColor } from "./format";

afterEach(() => setLanguage("en"));

const MIN = 60_000;

describe("formatTokens", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1K"],
    [1499, "1K"],
    [1500, "2K"],
    [999_999, "1000K"],
    [1_000_000, "1.0M"],
    [1_250_000, "1.3M"],
    [10_000_000, "10M"],
    [12_500_000, "13M"],
  ])("%d gives %s", (n, want) => expect(formatTokens(n)).toBe(want));
});

describe("time texts", () => {
  it.each<[string, number, string, string]>([
    ["negative counts as none", -5 * MIN, "0 min", "0 dk"],
    ["rounded minutes", 42.4 * MIN, "42 min", "42 dk"],
    ["an hour", 60 * MIN, "1 h 0 min", "1 sa 0 dk"],
    ["two hours and five minutes", 125 * MIN, "2 h 5 min", "2 sa 5 dk"],
    ["just under two days", 2879 * MIN, "47 h 59 min", "47 sa 59 dk"],
    ["three days", 3 * 1440 * MIN, "3 days", "3 gün"],
  ])("time left: %s", (_name, ms, en, tr) => {
    expect(formatTimeLeft(1_000_000 + ms, 1_000_000)).toBe(en);
    setLanguage("tr");
    expect(formatTimeLeft(1_000_000 + ms, 1_000_000)).toBe(tr);
  });

  it.each<[string, number, string, string]>([
    ["under half a minute", 20_000, "just now", "şimdi"],
    ["in the future", -10 * MIN, "just now", "şimdi"],
    ["minutes", 5 * MIN, "5 min ago", "5 dk önce"],
    ["hours", 150 * MIN, "2 h ago", "2 sa önce"],
    ["days", 4 * 1440 * MIN, "4 days ago", "4 gün önce"],
  ])("age: %s", (_name, ms, en, tr) => {
    expect(formatAgo(1_000_000, 1_000_000 + ms)).toBe(en);
    setLanguage("tr");
    expect(formatAgo(1_000_000, 1_000_000 + ms)).toBe(tr);
  });

  it.each([
    [-3000, "0:00"],
    [7_999, "0:07"],
    [65_000, "1:05"],
    [75 * MIN, "75:00"],
  ])("elapsed %d ms is %s", (ms, want) => expect(formatElapsed(ms)).toBe(want));
});

describe("usage colours", () => {
  it.each([
    [0.69, "base", "rgba(138,180,255,0.3)"],
    [0.7, "var(--orange)", "rgba(255,159,10,0.45)"],
    [0.89, "var(--orange)", "rgba(255,159,10,0.45)"],
    [0.9, "var(--red)", "rgba(255,69,58,0.5)"],
    [1.2, "var(--red)", "rgba(255,69,58,0.5)"],
  ])("%d", (used, colour, glow) => {
    expect(usageColor(used, "base")).toBe(colour);
    expect(alertGlow(used)).toBe(glow);
  });
});
