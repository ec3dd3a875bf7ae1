// The view chain of the bar application: which single view the island shows, whether it hides,
// which activities become bubbles and what a click on the island does. Pure functions of the
// page's state, so every precedence rule is visible in one place.

/** The part of an activity the chain looks at. */
export type ChainActivity = {
  id: string;
  priority: number;
  notifyKey?: string;
  urgent?: boolean;
  compact: { key: string; width: number; height: number };
};

export type IndicatorKind = "volume" | "lock" | "battery";

export type ChainInput = {
  panelOpen: boolean;
  settingsShown: boolean;
  hovered: boolean;
  hideMode: boolean;
  indicator: { kind: IndicatorKind } | null;
  limitAlert: { id: string | number; glow?: string } | null;
  notice: { id: number; accent?: string } | null;
  timerDone: boolean;
  whatsNew: boolean;
  updateVersion: string | null;
  focusActivity: ChainActivity | null;
  top: ChainActivity | null;
  /** The weather store holds a report. */
  weather: boolean;
};

export type ViewRow =
  | "osd"
  | "limit-alert"
  | "notice"
  | "timer-done"
  | "whats-new"
  | "update-ready"
  | "settings"
  | "panel"
  | "focus-activity"
  | "top-activity"
  | "peek"
  | "idle";

export type ViewShape = {
  row: ViewRow;
  key: string;
  width: number;
  height: number | "auto";
  radius?: number;
  glow?: string;
};

export const osdSize: Record<IndicatorKind, { width: number; height: number }> = {
  volume: { width: 300, height: 40 },
  lock: { width: 196, height: 36 },
  battery: { width: 260, height: 38 },
};

export const TIMER_DONE_GLOW = "rgba(255,159,10,0.55)";

export function chooseView(s: ChainInput): ViewShape {
  const P = s.panelOpen;
  if (s.indicator && !P) {
    const size = osdSize[s.indicator.kind];
    return { row: "osd", key: `osd-${s.indicator.kind}`, ...size };
  }
  if (s.limitAlert && !P && !s.timerDone) {
    const view: ViewShape = { row: "limit-alert", key: `limit-alert-${s.limitAlert.id}`, width: 340, height: 50, radius: 25 };
    if (s.limitAlert.glow) view.glow = s.limitAlert.glow;
    return view;
  }
  if (s.notice && !P) {
    const view: ViewShape = { row: "notice", key: `notice-${s.notice.id}`, width: 320, height: 50, radius: 25 };
    if (s.notice.accent) view.glow = `${s.notice.accent}66`;
    return view;
  }
  if (s.timerDone) return { row: "timer-done", key: "timer-done", width: 230, height: 40, glow: TIMER_DONE_GLOW };
  if (s.whatsNew && !P) return { row: "whats-new", key: "whats-new", width: 380, height: "auto", radius: 28 };
  if (s.updateVersion && !P) return { row: "update-ready", key: "update-ready", width: 380, height: 50, radius: 25 };
  if (P && s.settingsShown) return { row: "settings", key: "settings", width: 560, height: "auto", radius: 30 };
  if (P) return { row: "panel", key: "panel", width: 440, height: "auto", radius: 32 };
  if (s.focusActivity) return { row: "focus-activity", ...s.focusActivity.compact };
  if (s.top && !s.hideMode) return { row: "top-activity", ...s.top.compact };
  if (s.hovered && !s.hideMode) return { row: "peek", key: "peek", width: s.weather ? 280 : 210, height: 36 };
  return { row: "idle", key: "idle", width: s.weather ? 176 : 128, height: 32 };
}

/** An overlay exists, whether or not its row is the one shown. */
export function hasOverlay(s: Pick<ChainInput, "indicator" | "limitAlert" | "notice" | "timerDone" | "whatsNew" | "updateVersion">): boolean {
  return !!(s.indicator || s.limitAlert || s.notice || s.timerDone || s.whatsNew || s.updateVersion);
}

export type HiddenInput = {
  overlay: boolean;
  panelOpen: boolean;
  hideMode: boolean;
  focusActivity: unknown;
  fullscreen: boolean;
  effectiveProfile: string;
  top: unknown;
};

export function isHidden(s: HiddenInput): boolean {
  if (s.overlay || s.panelOpen) return false;
  return (s.hideMode && !s.focusActivity) || (s.fullscreen && s.effectiveProfile === "game" && !s.top);
}

/** The second and third activities, unless the panel is open, in hide mode or under an overlay. */
export function bubbleActivities<A>(ordered: A[], s: { panelOpen: boolean; hideMode: boolean; overlay: boolean }): A[] {
  if (s.panelOpen || s.hideMode || s.overlay) return [];
  return ordered.slice(1, 3);
}

export type ClickAction =
  | { kind: "stop-timer" }
  | { kind: "dismiss-notice" }
  | { kind: "open-panel"; tab: "activities" | "focus" }
  | { kind: "none" };

/** What a click on the island shape does, in this order. */
export function clickAction(s: { timerDone: boolean; noticeQueued: boolean; panelOpen: boolean; activityCount: number }): ClickAction {
  if (s.timerDone) return { kind: "stop-timer" };
  if (s.noticeQueued) return { kind: "dismiss-notice" };
  if (!s.panelOpen) return { kind: "open-panel", tab: s.activityCount > 0 ? "activities" : "focus" };
  return { kind: "none" };
}

/** The profile in force: "game" while fullscreen with the fullscreen choice "game". */
export function effectiveProfile(fullscreen: boolean, fullscreenChoice: string, profile: string): string {
  return fullscreen && fullscreenChoice === "game" ? "game" : profile;
}

export function isHideMode(fullscreen: boolean, fullscreenChoice: string, panelOpen: boolean): boolean {
  return fullscreen && fullscreenChoice === "hide" && !panelOpen;
}

/** In hide mode only: the first urgent activity, else the spotlighted one. */
export function pickFocusActivity<A extends { id: string; urgent?: boolean }>(
  activities: A[],
  hideMode: boolean,
  spotlightId: string | null,
): A | null {
  if (!hideMode) return null;
  return activities.find((a) => a.urgent) ?? activities.find((a) => a.id === spotlightId) ?? null;
}

/** The pinned activity first (while it is in the list), then the others in priority order. */
export function orderActivities<A extends { id: string; priority: number }>(activities: A[], pinnedId: string | null): A[] {
  const sorted = [...activities].sort((a, b) => a.priority - b.priority);
  const pinned = pinnedId == null ? -1 : sorted.findIndex((a) => a.id === pinnedId);
  if (pinned <= 0) return sorted;
  return [sorted[pinned], ...sorted.slice(0, pinned), ...sorted.slice(pinned + 1)];
}
