import { settingBool, settingNumber, settingNumbers, type SettingsTree } from "../settings/model";
import type { LimitsRecord } from "./limits";

// The limit-alert rule: an alert when usage crosses a threshold or a new step since the usage
// last alerted, per source, within one reset window. The first figure of a window is silent.

export type AlertSource = "claude" | "codex";

export type LimitAlert = {
  id: number;
  source: AlertSource;
  used: number;
  resetsAt: number | null;
  /** A threshold was crossed (not only a step). */
  threshold: boolean;
  /** Claude's figure is the local estimate. */
  estimate: boolean;
};

export type Baseline = { window: number | null; notified: number };
export type Baselines = Partial<Record<AlertSource, Baseline>>;

export type AlertSettings = {
  enabled: boolean;
  step: number;
  thresholds: number[];
  sources: Record<AlertSource, boolean>;
  durationMs: number;
};

export function alertSettings(tree: SettingsTree): AlertSettings {
  return {
    enabled: settingBool(tree, "/limitAlerts/enabled"),
    step: settingNumber(tree, "/limitAlerts/step"),
    thresholds: settingNumbers(tree, "/limitAlerts/thresholds"),
    sources: {
      claude: settingBool(tree, "/limitAlerts/sources/claude"),
      codex: settingBool(tree, "/limitAlerts/sources/codex"),
    },
    durationMs: Math.max(0, settingNumber(tree, "/limitAlerts/durationMs")),
  };
}

/**
 * Usage as whole hundredths (percent points). Steps are counted on these integers: in doubles
 * 0.6 / 0.1 is 5.999…, which would miss the step at exactly 60 %.
 */
export const hundredths = (fraction: number) => Math.round(fraction * 100);

/** The step a usage has reached; steps under one hundredth count as one. */
function stepLevel(used: number, step: number): number {
  return Math.floor(hundredths(used) / Math.max(1, hundredths(step)));
}

type Candidate = { source: AlertSource; used: number; resetsAt: number | null; estimate: boolean };

function candidates(limits: LimitsRecord, s: AlertSettings): Candidate[] {
  const out: Candidate[] = [];
  if (s.sources.claude && limits.claude) {
    const c = limits.claude;
    out.push({ source: "claude", used: c.blockRatio, resetsAt: c.resetsAt, estimate: c.source === "estimate" });
  }
  if (s.sources.codex && limits.codex) {
    const c = limits.codex.fiveHour;
    out.push({ source: "codex", used: c.used, resetsAt: c.resetsAt, estimate: false });
  }
  return out;
}

export type AlertPass = { baselines: Baselines; alert: LimitAlert | null; nextId: number };

/**
 * One pass of the rule over the current limits. Returns the new baselines, the alert to show
 * (the last source that alerted, so Codex wins a pass where both do) and the next alert id.
 * While alerts are off nothing is compared and the baselines stay as they are.
 */
export function evaluateAlerts(baselines: Baselines, limits: LimitsRecord, s: AlertSettings, nextId: number): AlertPass {
  if (!s.enabled) return { baselines, alert: null, nextId };
  const next: Baselines = { ...baselines };
  let alert: LimitAlert | null = null;
  for (const c of candidates(limits, s)) {
    const base = next[c.source];
    if (!base || base.window !== c.resetsAt) {
      next[c.source] = { window: c.resetsAt, notified: c.used };
      continue;
    }
    const crossed = s.thresholds.some((t) => base.notified < t && t <= c.used);
    const stepped = s.step > 0 && stepLevel(c.used, s.step) > stepLevel(base.notified, s.step);
    if (!crossed && !stepped) continue;
    next[c.source] = { window: base.window, notified: c.used };
    alert = { id: nextId++, source: c.source, used: c.used, resetsAt: c.resetsAt, threshold: crossed, estimate: c.estimate };
  }
  return { baselines: next, alert, nextId };
}

export const TEST_ALERT_USED = 0.92;
export const TEST_ALERT_RESET_MS = 4_980_000;

/** The alert "test-limit-alert" shows; the baselines are not touched. */
export function testAlert(id: number, source: AlertSource, now: number): LimitAlert {
  return { id, source, used: TEST_ALERT_USED, resetsAt: now + TEST_ALERT_RESET_MS, threshold: true, estimate: false };
}
