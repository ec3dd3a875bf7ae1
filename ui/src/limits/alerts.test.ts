// @vitest-environment node
import { describe, expect, it } from "vitest";
import { mergeSettings } from "../settings/model";
import { alertSettings, evaluateAlerts, testAlert, type AlertSettings, type Baselines, type LimitAlert } from "./alerts";
import { emptyLimits, type LimitsRecord } from "./limits";

const WINDOW = 1_741_629_600_000;
const defaults = alertSettings(mergeSettings({}));

const claude = (used: number, resetsAt: number | null = WINDOW, source: "account" | "estimate" = "estimate"): LimitsRecord => ({
  ...emptyLimits,
  claude: { source, blockRatio: used, blockTokens: 0, maxBlockTokens: 1, resetsAt, weekTokens: 0, weekly: null, updatedAt: 0 },
});
const codex = (used: number, resetsAt = WINDOW): LimitsRecord => ({
  ...emptyLimits,
  codex: { fiveHour: { used, resetsAt }, weekly: { used: 0.1, resetsAt: WINDOW * 2 }, updatedAt: 0 },
});

type Step = [LimitsRecord, Partial<LimitAlert> | null];

/** Runs the rule over successive records; each step's alert (or none) is checked. */
function sequence(steps: Step[], settings: AlertSettings = defaults) {
  let baselines: Baselines = {};
  let nextId = 1;
  steps.forEach(([limits, want], i) => {
    const pass = evaluateAlerts(baselines, limits, settings, nextId);
    ({ baselines, nextId } = pass);
    if (want === null) expect(pass.alert, `step ${i}`).toBeNull();
    else expect(pass.alert, `step ${i}`).toMatchObject(want);
  });
}

describe("limit alerts", () => {
  it("follows thresholds and steps within a window, silent on first sight and on a new window", () => {
    sequence([
      [claude(0.42), null],
      [claude(0.48), null],
      [claude(0.51), { id: 1, source: "claude", used: 0.51, threshold: true, estimate: true, resetsAt: WINDOW }],
      [claude(0.62), { id: 2, threshold: false }],
      [claude(0.64), null],
      [claude(0.05, WINDOW + 18_000_000), null],
      [claude(0.12, WINDOW + 18_000_000), { id: 3, threshold: false, used: 0.12 }],
    ]);
  });

  // 0.6 / 0.1 is 5.999… in doubles, so a rise to exactly a step must be counted in hundredths.
  it.each([
    ["0.55 to 0.6", 0.55, 0.6],
    ["0.65 to 0.7", 0.65, 0.7],
    ["0.25 to 0.3", 0.25, 0.3],
    ["a ratio that is exactly 60 %", 0.55, 60_000 / 100_000],
    ["an account percentage as a fraction", 0.57, 60 / 100],
  ])("fires at exactly a step: %s", (_name, from, to) => {
    sequence([
      [codex(from), null],
      [codex(to), { source: "codex", used: to, threshold: false }],
    ]);
  });

  it("with steps off alerts only at thresholds", () => {
    const settings = { ...defaults, step: 0 };
    sequence(
      [
        [codex(0.3), null],
        [codex(0.5), { threshold: true }],
        [codex(0.74), null],
        [codex(0.75), { threshold: true }],
        [codex(0.91), { threshold: true }],
        [codex(0.93), null],
      ],
      settings,
    );
  });

  it("a jump over several thresholds alerts once", () => {
    sequence([
      [codex(0.1), null],
      [codex(0.95), { id: 1, threshold: true, used: 0.95 }],
      [codex(0.96), null],
    ]);
  });

  it("lets Codex's alert stay when both sources alert in one pass", () => {
    const both = (c: number, x: number): LimitsRecord => ({ ...claude(c), codex: codex(x).codex });
    sequence([
      [both(0.4, 0.4), null],
      [both(0.55, 0.55), { id: 2, source: "codex" }],
      // Claude's baseline moved on too: its next step is 0.6, not 0.5 again.
      [both(0.56, 0.56), null],
    ]);
  });

  it("compares nothing and keeps the baselines while off, and skips a switched-off source", () => {
    const off = { ...defaults, enabled: false };
    const first = evaluateAlerts({}, codex(0.4), defaults, 1);
    const disabled = evaluateAlerts(first.baselines, codex(0.8), off, first.nextId);
    expect(disabled).toEqual({ baselines: first.baselines, alert: null, nextId: 1 });
    // Back on, 0.8 is compared with the 0.4 seen before.
    expect(evaluateAlerts(disabled.baselines, codex(0.8), defaults, 1).alert).toMatchObject({ used: 0.8, threshold: true });

    const noCodex = { ...defaults, sources: { claude: true, codex: false } };
    const seen = evaluateAlerts({}, codex(0.4), noCodex, 1);
    expect(seen.baselines).toEqual({});
    expect(evaluateAlerts(seen.baselines, codex(0.8), noCodex, 1).alert).toBeNull();
  });

  it("treats an account figure without a window as one window of its own", () => {
    sequence([
      [claude(0, null, "account"), null],
      [claude(0.5, null, "account"), { threshold: true, resetsAt: null, estimate: false }],
      [claude(0.5, WINDOW, "account"), null],
    ]);
  });

  it("reads its settings with the page's defaults for wrong types", () => {
    const s = alertSettings(mergeSettings({ limitAlerts: { step: "x", thresholds: [0.2, "y", 0.4], sources: { claude: false }, durationMs: 2500 } }));
    expect(s).toEqual({ enabled: true, step: 0.1, thresholds: [0.2, 0.4], sources: { claude: false, codex: true }, durationMs: 2500 });
  });

  it("has a test alert that leaves the baselines alone", () => {
    expect(testAlert(7, "codex", 1000)).toEqual({ id: 7, source: "codex", used: 0.92, resetsAt: 4_981_000, threshold: true, estimate: false });
  });
});
