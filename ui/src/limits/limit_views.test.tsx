import { render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../lang";
import type { LimitAlert } from "./alerts";
import { LimitAlertPill, LimitsSection } from "./limit_views";
import { emptyLimits, type LimitsRecord } from "./limits";

afterEach(() => setLanguage("en"));

const NOW = 1_741_600_000_000;
const HOUR = 3_600_000;

describe("LimitAlertPill", () => {
  const alert = (a: Partial<LimitAlert>): LimitAlert => ({ id: 1, source: "codex", used: 0.91, resetsAt: NOW + 83 * 60_000, threshold: true, estimate: false, ...a });
  const texts = (a: LimitAlert) => {
    const { container, unmount } = render(<LimitAlertPill alert={a} now={NOW} />);
    const out = [container.querySelector(".limit-alert-title")!.textContent, container.querySelector(".limit-alert-sub")!.textContent];
    unmount();
    return out;
  };

  it.each<[string, Partial<LimitAlert>, string, string[]]>([
    ["a threshold at 91 % is careful", {}, "en", ["Codex limit 91% · careful!", "↻ resets in 1 h 23 min"]],
    ["a step at 92 % is not", { used: 0.92, threshold: false }, "en", ["Codex limit 92%", "↻ resets in 1 h 23 min"]],
    ["a threshold under 90 % is not", { used: 0.75 }, "en", ["Codex limit 75%", "↻ resets in 1 h 23 min"]],
    ["89.6 % rounds to 90", { used: 0.896 }, "en", ["Codex limit 90% · careful!", "↻ resets in 1 h 23 min"]],
    ["a Claude estimate without a window", { source: "claude", estimate: true, resetsAt: null, used: 0.5 }, "en", ["Claude limit 50%", "5-hour window · estimate"]],
    ["Turkish", { source: "claude", estimate: true }, "tr", ["Claude limiti %91 · dikkat!", "↻ 1 sa 23 dk sonra yenilenir · tahmini"]],
    ["Turkish without a window", { resetsAt: null, threshold: false }, "tr", ["Codex limiti %91", "5 saatlik pencere"]],
  ])("%s", (_name, a, language, want) => {
    setLanguage(language);
    expect(texts(alert(a))).toEqual(want);
  });
});

describe("LimitsSection", () => {
  const cards = (limits: LimitsRecord) => {
    const { container } = render(<LimitsSection limits={limits} now={NOW} />);
    return [...container.querySelectorAll(".limit-card")].map((c) => ({
      ring: c.querySelector(".limit-ring-text")?.textContent ?? null,
      badge: c.querySelector(".limit-card-badge")?.textContent ?? null,
      lines: [...c.querySelectorAll(".limit-card-line")].map((l) => l.textContent),
      stale: c.getAttribute("data-stale"),
      tooltip: c.getAttribute("title"),
    }));
  };

  it("shows the account's figures with the weekly window, and an old Codex figure as stale", () => {
    const [claude, codex] = cards({
      claude: { source: "account", blockRatio: 0.934, blockTokens: 0, maxBlockTokens: 0, resetsAt: null, weekTokens: 0, weekly: { used: 0.37, resetsAt: NOW + 50 * HOUR }, updatedAt: NOW },
      codex: { fiveHour: { used: 1.4, resetsAt: NOW - HOUR }, weekly: { used: 0.5, resetsAt: NOW + 9 * HOUR }, updatedAt: NOW - HOUR - 1 },
      claudeAccountError: null,
    });
    expect(claude).toMatchObject({ ring: "93%", badge: null, lines: ["No active window", "Weekly 37%"], stale: "false" });
    expect(claude.tooltip).toContain("Claude web account");
    expect(codex).toMatchObject({ ring: "100%", lines: ["↻ 0 min · 1 h ago", "Weekly 50%"], stale: "true" });
  });

  it("shows the estimate with its badge and token counts, and no data as such", () => {
    const [claude, codex] = cards({
      ...emptyLimits,
      claude: { source: "estimate", blockRatio: 0, blockTokens: 999, maxBlockTokens: 5000, resetsAt: NOW + 3 * 1440 * 60_000, weekTokens: 12_500_000, weekly: null, updatedAt: NOW },
    });
    expect(claude).toMatchObject({ ring: "0%", badge: "estimate", lines: ["↻ 3 days", "999 · week 13M"] });
    expect(claude.tooltip).toMatch(/^Not your real quota: .* Settings → AI limits/);
    expect(codex).toMatchObject({ ring: null, lines: ["No usage data"], stale: "false" });
  });
});
