// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { currentLanguage, localized, setLanguage } from "./lang";
import { formatPercent, formatShortDate, formatTime, sharedPhaseDelay, uiLocale } from "./theme/format";
import { msToNextMinute } from "./island/clock";
import { RING_CIRCUMFERENCE, ringDashOffset } from "./theme/progress_ring";

afterEach(() => setLanguage("en"));

describe("language", () => {
  it.each([
    ["en", "Settings", "en-US"],
    ["tr", "Ayarlar", "tr-TR"],
    ["TR", "Settings", "en-US"],
    ["de", "Settings", "en-US"],
    ["", "Settings", "en-US"],
  ])("%j shows %s in locale %s", (language, text, locale) => {
    setLanguage(language);
    expect(currentLanguage()).toBe(language);
    expect(localized("Settings", "Ayarlar")).toBe(text);
    expect(uiLocale()).toBe(locale);
  });

  it.each([
    ["en", 0.426, "43%"],
    ["tr", 0.426, "%43"],
    ["en", 0, "0%"],
    ["tr", 1, "%100"],
    ["de", 0.05, "5%"],
  ])("formatPercent in %s of %d is %s", (language, fraction, text) => {
    setLanguage(language);
    expect(formatPercent(fraction)).toBe(text);
  });

  it("formats the clock and short date by the page locale", () => {
    const d = new Date(2026, 0, 5, 9, 5);
    setLanguage("tr");
    expect(formatTime(d)).toBe("09:05");
    expect(formatShortDate(d)).toBe("Pzt, 5 Oca");
    setLanguage("en");
    expect(formatTime(d)).toMatch(/^09:05\sAM$/);
    expect(formatShortDate(d)).toBe("Mon, Jan 5");
  });
});

describe("small helpers", () => {
  it.each([
    [0, 60_020],
    [59_999, 21],
    [60_000, 60_020],
    [125_500, 54_520],
  ])("msToNextMinute(%d) = %d", (now, wait) => {
    expect(msToNextMinute(now)).toBe(wait);
    expect((now + wait) % 60_000).toBe(20);
  });

  it.each([
    [1234.4, "-34ms"],
    [99.6, "-100ms"],
    [100, "-0ms"],
  ])("sharedPhaseDelay(%d) = %s", (now, text) => {
    expect(sharedPhaseDelay(now)).toBe(text);
  });

  it.each([
    [0, RING_CIRCUMFERENCE],
    [0.5, RING_CIRCUMFERENCE / 2],
    [1, 0],
    [1.3, 0],
    [-0.2, RING_CIRCUMFERENCE],
    [Number.NaN, RING_CIRCUMFERENCE],
  ])("progress ring at %d leaves offset %d", (progress, offset) => {
    expect(ringDashOffset(progress)).toBeCloseTo(offset);
  });
});
