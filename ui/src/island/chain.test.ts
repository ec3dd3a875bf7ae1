// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  bubbleActivities,
  chooseView,
  clickAction,
  effectiveProfile,
  hasOverlay,
  isHidden,
  isHideMode,
  orderActivities,
  pickFocusActivity,
  type ChainActivity,
  type ChainInput,
} from "./chain";

const media: ChainActivity = { id: "media", priority: 10, notifyKey: "t1", compact: { key: "media-compact", width: 300, height: 36 } };
const claude: ChainActivity = { id: "claude", priority: 0, urgent: true, compact: { key: "claude-waiting", width: 252, height: 36 } };
const steam: ChainActivity = { id: "steam", priority: 30, compact: { key: "steam-compact", width: 270, height: 36 } };
const timer: ChainActivity = { id: "timer", priority: 60, compact: { key: "timer-compact", width: 236, height: 36 } };

const calm: ChainInput = {
  panelOpen: false,
  settingsShown: false,
  hovered: false,
  hideMode: false,
  indicator: null,
  limitAlert: null,
  notice: null,
  timerDone: false,
  whatsNew: false,
  updateVersion: null,
  focusActivity: null,
  top: null,
  weather: false,
};

describe("chooseView", () => {
  it.each<[string, Partial<ChainInput>, Record<string, unknown>]>([
    ["nothing going on", {}, { key: "idle", width: 128, height: 32 }],
    ["idle with weather", { weather: true }, { key: "idle", width: 176, height: 32 }],
    ["hover peek", { hovered: true }, { key: "peek", width: 210, height: 36 }],
    ["hover peek with weather", { hovered: true, weather: true }, { key: "peek", width: 280, height: 36 }],
    ["no peek in hide mode", { hovered: true, hideMode: true }, { key: "idle" }],
    ["volume indicator", { indicator: { kind: "volume" } }, { key: "osd-volume", width: 300, height: 40, radius: undefined }],
    ["lock indicator", { indicator: { kind: "lock" } }, { key: "osd-lock", width: 196, height: 36 }],
    ["battery indicator", { indicator: { kind: "battery" } }, { key: "osd-battery", width: 260, height: 38 }],
    ["an indicator is not shown over the panel", { indicator: { kind: "volume" }, panelOpen: true }, { key: "panel", width: 440, height: "auto", radius: 32 }],
    ["limit alert", { limitAlert: { id: 3, glow: "#ff453a66" } }, { key: "limit-alert-3", width: 340, height: 50, radius: 25, glow: "#ff453a66" }],
    ["a notice beats timer-done", { notice: { id: 2, accent: "#30d158" }, timerDone: true }, { key: "notice-2", width: 320, height: 50, radius: 25, glow: "#30d15866" }],
    ["an alert does not beat timer-done", { limitAlert: { id: 1 }, timerDone: true }, { key: "timer-done", width: 230, height: 40, glow: "rgba(255,159,10,0.55)" }],
    ["a notice without accent has no glow", { notice: { id: 4 } }, { key: "notice-4", glow: undefined }],
    ["timer done over the panel", { timerDone: true, panelOpen: true }, { key: "timer-done" }],
    ["what's new", { whatsNew: true, updateVersion: "0.2.0" }, { key: "whats-new", width: 380, height: "auto", radius: 28 }],
    ["update ready", { updateVersion: "0.2.0", top: media }, { key: "update-ready", width: 380, height: 50, radius: 25 }],
    ["notes wait for the panel to close", { whatsNew: true, updateVersion: "0.2.0", panelOpen: true }, { key: "panel" }],
    ["settings view", { panelOpen: true, settingsShown: true, top: media }, { key: "settings", width: 560, height: "auto", radius: 30 }],
    ["settings flag alone shows nothing", { settingsShown: true }, { key: "idle" }],
    ["focus activity in hide mode", { hideMode: true, focusActivity: claude, top: media }, { key: "claude-waiting", width: 252, height: 36 }],
    ["top activity", { top: media, hovered: true }, { key: "media-compact", width: 300, height: 36, glow: undefined }],
    ["no top activity in hide mode", { top: media, hideMode: true }, { key: "idle" }],
  ])("%s", (_name, state, expected) => {
    const view = chooseView({ ...calm, ...state }) as Record<string, unknown>;
    expect(Object.fromEntries(Object.keys(expected).map((k) => [k, view[k]]))).toEqual(expected);
  });
});

describe("hidden, bubbles, overlay", () => {
  const base: Parameters<typeof isHidden>[0] = { overlay: false, panelOpen: false, hideMode: false, focusActivity: null, fullscreen: false, effectiveProfile: "normal", top: null };
  it.each<[string, Partial<typeof base>, boolean]>([
    ["calm", {}, false],
    ["hide mode without focus", { hideMode: true, fullscreen: true }, true],
    ["hide mode with a focus activity", { hideMode: true, fullscreen: true, focusActivity: claude }, false],
    ["game profile in fullscreen without activity", { fullscreen: true, effectiveProfile: "game" }, true],
    ["game profile in fullscreen with activity", { fullscreen: true, effectiveProfile: "game", top: timer }, false],
    ["game profile outside fullscreen", { effectiveProfile: "game" }, false],
    ["an overlay shows through", { hideMode: true, fullscreen: true, overlay: true }, false],
    ["the open panel shows through", { fullscreen: true, effectiveProfile: "game", panelOpen: true }, false],
  ])("%s", (_name, state, hidden) => {
    expect(isHidden({ ...base, ...state })).toBe(hidden);
  });

  it("bubbles are the second and third activity unless something covers them", () => {
    const ordered = [claude, media, steam, timer];
    expect(bubbleActivities(ordered, { panelOpen: false, hideMode: false, overlay: false })).toEqual([media, steam]);
    for (const cover of [{ panelOpen: true }, { hideMode: true }, { overlay: true }]) {
      expect(bubbleActivities(ordered, { panelOpen: false, hideMode: false, overlay: false, ...cover })).toEqual([]);
    }
  });

  it("counts every overlay, shown or not", () => {
    expect(hasOverlay(calm)).toBe(false);
    for (const o of [{ indicator: { kind: "lock" as const } }, { limitAlert: { id: 1 } }, { notice: { id: 1 } }, { timerDone: true }, { whatsNew: true }, { updateVersion: "1.0.0" }]) {
      expect(hasOverlay({ ...calm, ...o })).toBe(true);
    }
  });
});

describe("click and order", () => {
  it.each<[string, Parameters<typeof clickAction>[0], ReturnType<typeof clickAction>]>([
    ["timer done first", { timerDone: true, noticeQueued: true, panelOpen: false, activityCount: 1 }, { kind: "stop-timer" }],
    ["then a queued notice", { timerDone: false, noticeQueued: true, panelOpen: true, activityCount: 1 }, { kind: "dismiss-notice" }],
    ["opens on activities", { timerDone: false, noticeQueued: false, panelOpen: false, activityCount: 2 }, { kind: "open-panel", tab: "activities" }],
    ["opens on focus without activities", { timerDone: false, noticeQueued: false, panelOpen: false, activityCount: 0 }, { kind: "open-panel", tab: "focus" }],
    ["nothing while open", { timerDone: false, noticeQueued: false, panelOpen: true, activityCount: 0 }, { kind: "none" }],
  ])("%s", (_name, state, action) => {
    expect(clickAction(state)).toEqual(action);
  });

  it("puts the pinned activity first and drops a pin that left the list", () => {
    const list = [steam, media, claude, timer];
    expect(orderActivities(list, null).map((a) => a.id)).toEqual(["claude", "media", "steam", "timer"]);
    expect(orderActivities(list, "steam").map((a) => a.id)).toEqual(["steam", "claude", "media", "timer"]);
    expect(orderActivities(list, "discord").map((a) => a.id)).toEqual(["claude", "media", "steam", "timer"]);
    expect(list.map((a) => a.id)).toEqual(["steam", "media", "claude", "timer"]);
  });

  it("derives the profile, hide mode and focus activity", () => {
    expect(effectiveProfile(true, "game", "focus")).toBe("game");
    expect(effectiveProfile(false, "game", "focus")).toBe("focus");
    expect(effectiveProfile(true, "hide", "normal")).toBe("normal");
    expect(isHideMode(true, "hide", false)).toBe(true);
    expect(isHideMode(true, "hide", true)).toBe(false);
    expect(isHideMode(false, "hide", false)).toBe(false);
    const notUrgent = { ...claude, urgent: false };
    expect(pickFocusActivity([media, claude], true, "media")).toBe(claude);
    expect(pickFocusActivity([media, notUrgent], true, "media")).toBe(media);
    expect(pickFocusActivity([media, notUrgent], true, null)).toBeNull();
    expect(pickFocusActivity([media, claude], false, "media")).toBeNull();
  });
});
