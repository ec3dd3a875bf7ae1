import { act, fireEvent, render, screen } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../lang";
import type { LimitsRecord } from "../limits/limits";
import { setMeasuringContext } from "../media/sizing";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { settle } from "../test/util";
import { BarApp } from "./bar_app";

// The Claude activity, the AI tab and limit alerts through the bar application, against a fake
// shell that fires the native side's events.

const NOW = Date.UTC(2025, 2, 10, 12, 0, 0);
const HOUR = 3_600_000;

let fake: FakeShell;
let limitsReply: () => unknown;
const shownView = () => document.querySelector(".island")!.getAttribute("data-view");
const island = () => document.querySelector(".island") as HTMLElement;
async function hook(hook_event_name: string, extra: Record<string, unknown> = {}) {
  act(() => fake.fire("claude-hook", { session_id: "s1", cwd: "/home/ada/tavrel", hook_event_name, ...extra }));
  await after();
}
async function limitsEvent(r: LimitsRecord) {
  act(() => fake.fire("limits", r));
  await after();
}

const record = (claudeRatio: number, codexUsed: number): LimitsRecord => ({
  claude: {
    source: "estimate",
    blockRatio: claudeRatio,
    blockTokens: 42_000,
    maxBlockTokens: 100_000,
    resetsAt: NOW + 2 * HOUR + 5 * 60_000,
    weekTokens: 1_250_000,
    weekly: null,
    updatedAt: NOW,
  },
  codex: {
    fiveHour: { used: codexUsed, resetsAt: NOW + 3 * HOUR },
    weekly: { used: 0.1, resetsAt: NOW + 100 * HOUR },
    updatedAt: NOW - 5 * 60_000,
  },
  claudeAccountError: null,
});

let clock = NOW;
/** Lets `ms` of page time pass, with its frames; views that have left are gone after it. */
async function advance(ms: number) {
  act(() => {
    clock += ms;
    vi.advanceTimersByTime(ms);
  });
  await act(async () => {});
}
const after = () => advance(100);

async function start(stored: unknown = {}) {
  fake.stored = stored;
  render(<BarApp />);
  await settle();
}

async function openPanel(tab?: string) {
  act(() => fake.fire("pill-hover", true));
  fireEvent.click(island());
  await after();
  if (tab) {
    fireEvent.click(screen.getByRole("tab", { name: tab }));
    await after();
  }
}

beforeAll(() => void (MotionGlobalConfig.skipAnimations = true));
afterAll(() => void (MotionGlobalConfig.skipAnimations = false));
beforeEach(() => {
  // Timers are fake, and with them the frames of the motion library (its animations are
  // skipped, so a leaving view is gone at the next frame); the page clock is moved by `advance`.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  clock = NOW;
  vi.spyOn(Date, "now").mockImplementation(() => clock);
  setMeasuringContext(null);
  limitsReply = () => record(0.42, 0.2);
  fake = installFakeShell(window, { handlers: { get_limits: () => limitsReply() } });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setMeasuringContext(undefined);
  setLanguage("en");
  delete window.__TAVREL_IPC__;
});

describe("Claude sessions in the bar", () => {
  it("follows a session's hooks from working to waiting to done, then goes after 8 s", async () => {
    await start();
    await hook("UserPromptSubmit");
    expect(shownView()).toBe("claude-working");
    await advance(65_000);
    expect(island().querySelector(".claude-compact-side")!.textContent).toBe("1:05");

    await hook("Notification", { notification_type: "permission_prompt", message: '<img src=x onerror="alert(1)"> wants to run rm' });
    expect(shownView()).toBe("claude-waiting");
    expect(island().querySelector(".claude-compact-side")!.textContent).toBe("tavrel");

    // The panel shows the detail with the hook's message, as text.
    await openPanel();
    const message = document.querySelector(".claude-message")!;
    expect(message.textContent).toBe('<img src=x onerror="alert(1)"> wants to run rm');
    expect(document.querySelector(".panel img")).toBeNull();
    expect(screen.getByText("CLAUDE CODE · tavrel")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    act(() => fake.fire("pill-hover", false));
    await after();

    await hook("Stop");
    expect(shownView()).toBe("claude-done");
    expect(island().querySelector(".claude-check")).not.toBeNull();
    await advance(8000);
    expect(shownView()).toBe("idle");

    // A payload that is no hook at all is ignored without harm.
    act(() => fake.fire("claude-hook", null));
    act(() => fake.fire("claude-hook", { session_id: 5, hook_event_name: "PreToolUse" }));
    expect(shownView()).toBe("idle");
  });

  it("tracks sessions while the module is off and shows them once it is on", async () => {
    await start({ modules: { claude: false } });
    await hook("PreToolUse");
    expect(shownView()).toBe("idle");
    await openPanel("AI");
    expect(screen.getByText("No session running.")).toBeTruthy();
    act(() => fake.fire("settings-changed", { modules: { claude: true } }));
    await settle();
    expect(document.querySelector(".claude-session-row")!.textContent).toContain("tavrel");
    expect(document.querySelector(".claude-row-status")!.textContent).toBe("Claude is working");
  });

  it("counts activities in the header only when there is more than one", async () => {
    await start();
    await hook("PreToolUse");
    await openPanel();
    expect(screen.getByRole("tab", { name: "Activities" })).toBeTruthy();
    act(() =>
      fake.fire("media", { key: "k", title: "Song", artist: "Band", album: "", source: "vlc", playing: true, positionMs: 0, durationMs: 1000 }),
    );
    expect(screen.getByRole("tab", { name: "Activities2" }).querySelector(".panel-count")!.textContent).toBe("2");
    // The first activity's detail, then the other as a row.
    expect(document.querySelectorAll(".activity-row")).toHaveLength(1);
  });

  it("saves the game profile chosen in the Focus tab and hides media at once", async () => {
    await start();
    act(() =>
      fake.fire("media", { key: "k", title: "Song", artist: "Band", album: "", source: "vlc", playing: true, positionMs: 0, durationMs: 1000 }),
    );
    await openPanel("Focus");
    fireEvent.click(screen.getByRole("radio", { name: "Game" }));
    expect(fake.callsOf("set_settings").at(-1)!.args.value.profile).toBe("game");
    expect(screen.getByRole("radio", { name: "Game" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("Only Discord voice, the timer and alerts. While fullscreen, an idle bar disappears.")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Activities" }));
    await after();
    expect(screen.getByText(/^Nothing active right now/)).toBeTruthy();
  });
});

describe("limits and alerts in the bar", () => {
  it("shows the native figures in the AI tab, in both languages", async () => {
    await start();
    await openPanel("AI");
    const cards = () => [...document.querySelectorAll(".limit-card")].map((c) => c.textContent);
    expect(cards()).toEqual(["42%Claudeestimate↻ 2 h 5 min42K · week 1.3M", "20%Codex↻ 3 h 0 min · 5 min agoWeekly 10%"]);
    act(() => fake.fire("settings-changed", { general: { language: "tr" } }));
    await settle();
    expect(cards()).toEqual(["42%Claudetahmini↻ 2 sa 5 dk42K · hafta 1.3M", "20%Codex↻ 3 sa 0 dk · 5 dk önceHaftalık %10"]);
    expect(screen.getByText("Limitler · 5 saat")).toBeTruthy();
  });

  it("keeps the empty record when get_limits is refused, and hides the limits when switched off", async () => {
    limitsReply = () => {
      throw "state not managed";
    };
    await start();
    await openPanel("AI");
    expect([...document.querySelectorAll(".limit-card-line")].map((l) => l.textContent)).toEqual(["No usage data", "No usage data"]);
    act(() => fake.fire("settings-changed", { modules: { limits: false } }));
    await settle();
    expect(document.querySelector(".limit-card")).toBeNull();
    expect(screen.getByText("No session running.")).toBeTruthy();
  });

  it("raises an alert when usage crosses a threshold, for the set duration, and the panel dismisses it", async () => {
    await start({ limitAlerts: { durationMs: 3000 } });
    await limitsEvent(record(0.51, 0.2));
    expect(shownView()).toBe("limit-alert-1");
    expect(document.querySelector(".limit-alert-title")!.textContent).toBe("Claude limit 51%");
    expect(document.querySelector(".limit-alert-sub")!.textContent).toBe("↻ resets in 2 h 5 min · estimate");
    // 100 ms have passed in limitsEvent.
    await advance(2850);
    expect(shownView()).toBe("limit-alert-1");
    await advance(50);
    expect(shownView()).toBe("idle");

    await limitsEvent(record(0.51, 0.91));
    expect(shownView()).toBe("limit-alert-2");
    expect(document.querySelector(".limit-alert-title")!.textContent).toBe("Codex limit 91% · careful!");
    // Opening the panel dismisses the alert: it is not there when the panel closes again.
    await openPanel();
    expect(shownView()).toBe("panel");
    fireEvent.keyDown(window, { key: "Escape" });
    act(() => fake.fire("pill-hover", false));
    await after();
    expect(shownView()).toBe("idle");
  });

  it("shows the test alert for every test-limit-alert the page emits", async () => {
    limitsReply = () => {
      throw "state not managed";
    };
    await start({ general: { language: "tr" } });
    fireEvent.click(island()); // nothing there yet: the panel opens on Focus
    fireEvent.keyDown(window, { key: "Escape" });
    await after();
    const { emit } = await import("../bridge");
    await act(async () => void (await emit("test-limit-alert")));
    await settle();
    expect(shownView()).toBe("limit-alert-1");
    expect(document.querySelector(".limit-alert-title")!.textContent).toBe("Codex limiti %92 · dikkat!");
    expect(document.querySelector(".limit-alert-sub")!.textContent).toBe("↻ 1 sa 23 dk sonra yenilenir");
    // The test leaves the baselines alone: the first real figure is still silent.
    await limitsEvent(record(0.95, 0.95));
    expect(shownView()).toBe("limit-alert-1");
  });
});
