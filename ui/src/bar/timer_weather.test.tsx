import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { MotionGlobalConfig } from "framer-motion";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../lang";
import type { NoticeInput } from "../overlays/notice_queue";
import { mergeSettings } from "../settings/model";
import FORECAST from "../test/fixtures/forecast.json";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { settle } from "../test/util";
import { pomodoroNotice } from "../timer/timer_activity";
import { TIMER_KEY } from "../timer/timer_store";
import { FORECAST_API, IP_GEO_API } from "../weather/weather_api";
import type { WeatherReport } from "../weather/weather_model";
import { RAIN_NOTICE_KEY, RETRY_AFTER_FAILURE_MS, useRainNotices, useWeatherStore } from "../weather/weather_store";
import { rainNotice } from "../weather/weather_views";
import { BarApp, TIMER_DONE_STOP_MS } from "./bar_app";

// The timer and the weather through the bar application: the Focus tab starts timers, the bar
// shows them, a finished one takes the island; the weather chip and card from a served forecast.

const NOW = new Date(2026, 2, 10, 12, 0, 0).getTime();
const MIN = 60_000;
let fake: FakeShell;
let clock = NOW;
let forecastStatus = 200;
const asked: string[] = [];
const shownView = () => document.querySelector(".island")!.getAttribute("data-view");
const island = () => document.querySelector(".island") as HTMLElement;

async function advance(ms: number) {
  // In 200 ms steps, so the page's tick sees the clock move as the real one would.
  for (let left = ms; left > 0; left -= Math.min(left, 200)) {
    const step = Math.min(left, 200);
    act(() => {
      clock += step;
      vi.advanceTimersByTime(step);
    });
  }
  await act(async () => {});
}

function serveWeather() {
  vi.stubGlobal("fetch", async (url: string) => {
    asked.push(url);
    const reply = (status: number, body: unknown) => ({ ok: status < 300, status, text: async () => JSON.stringify(body) });
    if (url.startsWith(`${IP_GEO_API}/v1/ip/geo.json`)) return reply(200, { latitude: "41.01", longitude: "28.95", city: "Istanbul" });
    if (url.startsWith(`${FORECAST_API}/v1/forecast`)) return reply(forecastStatus, FORECAST);
    throw new Error("no such service");
  });
}

beforeAll(() => void (MotionGlobalConfig.skipAnimations = true));
afterAll(() => void (MotionGlobalConfig.skipAnimations = false));
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  clock = NOW;
  forecastStatus = 200;
  asked.length = 0;
  vi.spyOn(Date, "now").mockImplementation(() => clock);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  localStorage.clear();
  fake = installFakeShell(window);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  setLanguage("en");
  delete window.__TAVREL_IPC__;
});

async function start(stored: unknown = { modules: { weather: false } }) {
  fake.stored = stored;
  render(<BarApp />);
  await settle();
}

async function openFocusTab() {
  act(() => fake.fire("pill-hover", true));
  fireEvent.click(island());
  await advance(200);
  if (!screen.queryByRole("tab", { name: "Focus", selected: true })) {
    fireEvent.click(screen.getByRole("tab", { name: "Focus" }));
    await advance(200);
  }
}

describe("the timer in the bar", () => {
  it("starts from the Focus tab, shows its activity, then the done note until a click", async () => {
    await start();
    await openFocusTab();
    expect(screen.getByText("Timer")).toBeTruthy();
    fireEvent.click(screen.getByText("5 min"));
    await advance(200);
    expect(document.querySelector(".timer-detail-count")!.textContent).toBe("5:00");
    expect(screen.getByText("New timer")).toBeTruthy();

    act(() => fake.fire("pill-hover", false));
    await advance(1000);
    expect(shownView()).toBe("timer-compact");
    expect(Number(island().getAttribute("data-width"))).toBe(236);
    expect(island().querySelector(".timer-compact-count")!.textContent).toBe("4:59");

    await advance(5 * MIN);
    expect(shownView()).toBe("timer-done");
    expect(island().textContent).toContain("Timer done!");
    fireEvent.click(island());
    await advance(200);
    expect(shownView()).toBe("idle");
    expect(JSON.parse(localStorage.getItem(TIMER_KEY)!)).toEqual({ status: "idle" });
  });

  it("stops a finished timer stored by an earlier run 10 s after the page starts", async () => {
    localStorage.setItem(TIMER_KEY, JSON.stringify({ status: "done", label: "Tea" }));
    await start();
    expect(shownView()).toBe("timer-done");
    expect(island().textContent).toContain("Tea done!");
    await advance(TIMER_DONE_STOP_MS - 200);
    expect(shownView()).toBe("timer-done");
    await advance(200);
    expect(shownView()).toBe("idle");
  });

  it("runs a Pomodoro with the settings' lengths, its dots and a notice at each phase change", async () => {
    await start({ modules: { weather: false }, pomodoro: { work: 1, short: "2", long: 3, rounds: 2 } });
    await openFocusTab();
    fireEvent.click(screen.getByText("🍅 Pomodoro"));
    await advance(200);
    expect(document.querySelector(".timer-detail-count")!.textContent).toBe("1:00");
    expect([...document.querySelectorAll(".timer-detail .pomo-dot")].map((d) => d.getAttribute("data-look"))).toEqual(["pulsing", "ahead"]);
    act(() => fake.fire("pill-hover", false));
    await advance(MIN);
    // The short break's length of the wrong type counts as its default, 5 minutes.
    expect(shownView()).toBe("notice-1");
    expect(island().textContent).toContain("Break · 5 min");
    expect(island().textContent).toContain("Nice work. 1 done today.");
    await advance(6000);
    expect(shownView()).toBe("timer-compact");
    expect(Number(island().getAttribute("data-width"))).toBe(270);
  });
});

describe("Pomodoro notices", () => {
  it.each([
    ["en", { id: 1, next: { phase: "short", round: 2 }, minutes: 5 }, 3, "Break · 5 min", "Nice work. 3 done today.", "#30d158"],
    ["tr", { id: 1, next: { phase: "short", round: 2 }, minutes: 5 }, 3, "Mola · 5 dk", "Güzel iş. Bugün 3 tur.", "#30d158"],
    ["en", { id: 2, next: { phase: "long", round: 4 }, minutes: 15 }, 4, "Long break · 15 min", "Nice work. 4 done today.", "#30d158"],
    ["en", { id: 3, next: { phase: "work", round: 3 }, minutes: 25 }, 2, "Focus · 25 min", "Round 3. Back to it.", "#ff9f0a"],
    ["tr", { id: 3, next: { phase: "work", round: 3 }, minutes: 25 }, 2, "Odak · 25 dk", "3. tur. Hadi devam.", "#ff9f0a"],
  ] as const)("%s %j", (lang, change, count, title, subtitle, accent) => {
    setLanguage(lang);
    expect(pomodoroNotice(change, count)).toMatchObject({ title, subtitle, accent, durationMs: 6000 });
  });
});

describe("the weather in the bar", () => {
  it("shows the located city's weather in the idle island and the Focus tab's card", async () => {
    serveWeather();
    await start({ weather: { rainAlert: false } });
    await advance(200);
    expect(shownView()).toBe("idle");
    expect(Number(island().getAttribute("data-width"))).toBe(176);
    expect(document.querySelector("[data-testid=weather-chip]")!.textContent).toBe("15°");
    const forecast = new URL(asked.find((u) => u.startsWith(FORECAST_API))!);
    expect([forecast.searchParams.get("latitude"), forecast.searchParams.get("longitude")]).toEqual(["41.01", "28.95"]);

    await openFocusTab();
    const card = document.querySelector(".wx-card")!;
    expect(card.querySelector(".wx-line")!.textContent).toBe("Istanbul · Feels 12° · ↑15° ↓8°");
    expect(card.querySelector(".wx-alert")!.textContent).toBe("Rain in about 30 min");
    const pops = [...card.querySelectorAll(".wx-pop")] as HTMLElement[];
    // 19% leaves its slot empty but keeps the space; 20% shows.
    expect(pops[1].style.visibility).toBe("hidden");
    expect(pops[5].style.visibility).toBe("");
    expect([...card.querySelectorAll(".wx-day-label")].map((d) => d.textContent)).toEqual(["Today", "Wed", "Thu", "Fri", "Sat"]);
  });

  it("raises one rain notice, and the island goes back to 128 wide with the module off", async () => {
    serveWeather();
    await start({});
    await advance(200);
    expect(shownView()).toBe("notice-1");
    expect(island().textContent).toContain("Rain is coming");
    expect(island().textContent).toContain("In about 30 min · Istanbul");
    expect(Number(localStorage.getItem(RAIN_NOTICE_KEY))).toBe(clock - 200);
    act(() => fake.fire("settings-changed", { modules: { weather: false } }));
    await advance(7000);
    expect(shownView()).toBe("idle");
    expect(Number(island().getAttribute("data-width"))).toBe(128);
  });

  it("keeps running with no report when the service answers nonsense", async () => {
    vi.stubGlobal("fetch", async () => ({ ok: true, status: 200, text: async () => "[".repeat(100_000) + "]".repeat(100_000) }));
    await start({ weather: { lat: 1, lon: 2 } });
    await advance(200);
    expect(shownView()).toBe("idle");
    expect(Number(island().getAttribute("data-width"))).toBe(128);
    expect(console.warn).toHaveBeenCalledWith("[weather]", "reply nested too deeply");
  });
});

describe("WeatherStore", () => {
  const report = (n: number) => ({ temp: n }) as WeatherReport;

  it("starts a new cycle at once on a change of coordinates or unit, and keeps the report on failure", async () => {
    const loads: string[] = [];
    let fail = false;
    let n = 0;
    const load = async (s: { lat: number | null; unit: string }) => {
      loads.push(`${s.lat}${s.unit}`);
      if (fail) throw new Error("offline");
      return report(++n);
    };
    const { result, rerender } = renderHook(({ tree }) => useWeatherStore(tree, { load }), {
      initialProps: { tree: mergeSettings({ weather: { lat: 1, lon: 2 } }) },
    });
    await act(async () => {});
    expect(result.current).toEqual(report(1));
    fail = true;
    rerender({ tree: mergeSettings({ weather: { lat: 3, lon: 2, unit: "f" } }) });
    await act(async () => {});
    expect(loads).toEqual(["1c", "3f"]);
    expect(result.current).toEqual(report(1));
    // A city name alone starts nothing; the next fetch comes 2 minutes after the failure.
    rerender({ tree: mergeSettings({ weather: { lat: 3, lon: 2, unit: "f", city: "X" } }) });
    await act(async () => void vi.advanceTimersByTime(RETRY_AFTER_FAILURE_MS - 1));
    expect(loads).toHaveLength(2);
    fail = false;
    await act(async () => void vi.advanceTimersByTime(1));
    await act(async () => {});
    expect(loads).toEqual(["1c", "3f", "3f"]);
    expect(result.current).toEqual(report(2));
    rerender({ tree: mergeSettings({ modules: { weather: false }, weather: { lat: 3, lon: 2, unit: "f" } }) });
    expect(result.current).toBeNull();
  });
});

describe("RainNotices", () => {
  it("gives one notice per two hours, also across a restart", () => {
    const H = 3_600_000;
    const pushed: NoticeInput[] = [];
    const push = (n: NoticeInput) => pushed.push(n);
    clock = new Date(2026, 2, 10, 10, 0).getTime();
    const first = renderHook(({ rain }) => useRainNotices(rain, "Izmir", true, push, rainNotice), { initialProps: { rain: 15 as number | null } });
    expect(pushed.map((p) => p.subtitle)).toEqual(["In about 15 min · Izmir"]);
    first.rerender({ rain: 5 });
    expect(pushed).toHaveLength(1);
    first.unmount();

    // The program starts again at 11:00, and rain is still on its way.
    clock += H;
    const second = renderHook(({ rain }) => useRainNotices(rain, "", true, push, rainNotice), { initialProps: { rain: 30 as number | null } });
    expect(pushed).toHaveLength(1);
    clock += H;
    second.rerender({ rain: 45 });
    expect(pushed.map((p) => p.subtitle)).toEqual(["In about 15 min · Izmir", "In about 45 min"]);
    expect(pushed[1]).toMatchObject({ title: "Rain is coming", accent: "#64d2ff", durationMs: 7000 });
  });
});
