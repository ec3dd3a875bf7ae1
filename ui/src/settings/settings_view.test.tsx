import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../lang";
import { emptyLimits, type LimitsRecord } from "../limits/limits";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { settle } from "../test/util";
import { settleCheck, useUpdateStatusStore, type UpdateStatus, type UpdateStatusStore } from "../update/update_store";
import { getPointer, mergeSettings } from "./model";
import { useDiscordStore } from "../discord/discord_store";
import type { SteamRecord } from "../steam/model";
import { SETTINGS_TAB_KEY, SettingsView, type TabId } from "./settings_view";
import { useSettingsStore } from "./store";
import { ACCESS_POLL_MS } from "./tab_general";
import { SEARCH_DEBOUNCE_MS, WeatherTab, type WeatherLookups } from "./tab_weather";
import type { CityResult } from "../weather/weather_api";

let fake: FakeShell;

const fixedUpdates = (status: UpdateStatus): UpdateStatusStore => ({ status, check: vi.fn(), restart: vi.fn() });

/** The view over the real settings store, as the bar shows it. */
function View({ limits = emptyLimits, updates, steam = null }: { limits?: LimitsRecord; updates?: UpdateStatusStore; steam?: SteamRecord | null }) {
  const { settings, update } = useSettingsStore();
  setLanguage(String(getPointer(settings, "/general/language") ?? "en"));
  const own = useUpdateStatusStore();
  const discord = useDiscordStore();
  return (
    <SettingsView
      settings={settings}
      update={update}
      back={() => {}}
      close={() => {}}
      limits={limits}
      updates={updates ?? own}
      discord={discord.state}
      steam={steam}
    />
  );
}

async function open(tab: TabId, props: Parameters<typeof View>[0] = {}) {
  localStorage.setItem(SETTINGS_TAB_KEY, JSON.stringify(tab));
  const r = render(<View {...props} />);
  await settle();
  return r;
}

/** The stored tree after the fake native side took the last write. */
const stored = (pointer: string) => getPointer(fake.stored as never, pointer);
const row = (label: string) => screen.getByText(label, { selector: ".sw-row-label" }).closest(".sw-row") as HTMLElement;

beforeEach(() => {
  localStorage.clear();
  fake = installFakeShell(window, {
    settings: { extra: { keep: true } },
    handlers: {
      notification_access: () => "allowed",
      get_discord: () => ({ status: "", error: null, channel: null, selfMute: false, selfDeaf: false, canControl: false }),
      open_notification_privacy: () => null,
      check_update: () => null,
      restart_to_update: () => null,
    },
  });
});
afterEach(() => {
  vi.useRealTimers();
  setLanguage("en");
  delete window.__TAVREL_IPC__;
});

type Case = [TabId, string, () => void, string, unknown];
const radio = (rowLabel: string, option: string) => () => fireEvent.click(within(row(rowLabel)).getByRole("radio", { name: option }));
const toggle = (rowLabel: string) => () => fireEvent.click(within(row(rowLabel)).getByRole("switch"));

describe("every control writes its key", () => {
  it.each<Case>([
    ["general", "language", radio("Language", "Türkçe"), "/general/language", "tr"],
    ["general", "start at sign-in", toggle("Start with Windows"), "/general/autostart", true],
    ["general", "focus minutes", radio("Focus", "45 min"), "/pomodoro/work", 45],
    ["general", "break", radio("Break", "10 min"), "/pomodoro/short", 10],
    ["general", "long break", radio("Long break", "30 min"), "/pomodoro/long", 30],
    ["general", "rounds", radio("Rounds", "6"), "/pomodoro/rounds", 6],
    ["general", "volume indicator", toggle("Volume indicator"), "/system/volumeOsd", false],
    ["general", "volume flyout", toggle("Hide Windows' volume flyout"), "/system/replaceWindowsOsd", false],
    ["general", "lock keys", toggle("Caps / Num / Scroll Lock"), "/system/lockKeys", false],
    ["general", "battery", toggle("Charging"), "/system/battery", false],
    ["general", "notification mirror", toggle("Windows notifications"), "/notifications/windows", false],
    ["display", "profile", radio("Active profile", "Game"), "/profile", "game"],
    ["display", "fullscreen", radio("While a game or video is fullscreen", "Hide"), "/display/fullscreen", "hide"],
    ["weather", "weather module", toggle("Show weather"), "/modules/weather", false],
    ["weather", "unit", radio("Units", "°F"), "/weather/unit", "f"],
    ["weather", "rain alert", toggle("Rain alert"), "/weather/rainAlert", false],
    ["modules", "media", toggle("Media"), "/modules/media", false],
    ["modules", "lyrics", toggle("Lyrics on by default"), "/modules/lyricsByDefault", true],
    ["modules", "claude", toggle("Claude Code status"), "/modules/claude", false],
    ["modules", "limits", toggle("AI limits"), "/modules/limits", false],
    ["modules", "steam", toggle("Steam downloads"), "/modules/steam", false],
    ["modules", "discord", toggle("Discord voice channel"), "/modules/discord", true],
    ["limits", "alerts", toggle("Notifications"), "/limitAlerts/enabled", false],
    ["limits", "step", radio("Step", "Off"), "/limitAlerts/step", 0],
    ["limits", "time on screen", radio("Time on screen", "10 s"), "/limitAlerts/durationMs", 10000],
    ["limits", "claude source", toggle("Claude"), "/limitAlerts/sources", { claude: false, codex: true }],
    ["limits", "codex source", toggle("Codex"), "/limitAlerts/sources", { claude: true, codex: false }],
    ["limits", "threshold on", () => fireEvent.click(screen.getByRole("button", { name: "60%" })), "/limitAlerts/thresholds", [0.5, 0.6, 0.75, 0.9]],
    ["limits", "threshold off", () => fireEvent.click(screen.getByRole("button", { name: "75%" })), "/limitAlerts/thresholds", [0.5, 0.9]],
    ["discord", "discord module", toggle("Discord voice channel"), "/modules/discord", true],
    ["discord", "joins", toggle("Joins and leaves"), "/notifications/discordVoice", false],
    ["discord", "messages", toggle("Messages and calls"), "/notifications/discordMessages", false],
    ["discord", "mode", radio("Connection", "My own app"), "/discord/mode", "custom"],
    ["steam", "steam module", toggle("Steam downloads"), "/modules/steam", false],
    ["about", "auto update", toggle("Update automatically"), "/general/autoUpdate", false],
  ])("%s: %s", async (tab, _what, act_, pointer, want) => {
    await open(tab);
    act_();
    await settle();
    expect(stored(pointer)).toEqual(want);
    // The rest of the tree went along unchanged, unknown keys included.
    expect(stored("/extra")).toEqual({ keep: true });
    expect(fake.callsOf("set_settings")).toHaveLength(1);
  });

  it("the top gap writes on release only, and only a changed value", async () => {
    await open("display");
    const slider = screen.getByRole("slider");
    fireEvent.change(slider, { target: { value: "24" } });
    expect(screen.getByText("24 px")).toBeTruthy();
    await settle();
    expect(fake.callsOf("set_settings")).toHaveLength(0);
    fireEvent.pointerUp(slider);
    await settle();
    expect(stored("/display/offsetY")).toBe(24);
    fireEvent.keyUp(slider, { key: "ArrowLeft" });
    await settle();
    expect(fake.callsOf("set_settings")).toHaveLength(1);
    // A change from elsewhere moves the thumb.
    act(() => fake.fire("settings-changed", { display: { offsetY: 40 } }));
    expect(screen.getByText("40 px")).toBeTruthy();
  });

  it("choosing a city and going back to automatic write the place in one change each", async () => {
    await open("weather");
    // Outside the fake shell the look-ups fail: the automatic row has no name then.
    expect(screen.getByText("Approximate, from your connection.")).toBeTruthy();
    act(() => fake.fire("settings-changed", { weather: { city: "Izmir", lat: 38.4, lon: 27.1 } }));
    expect(screen.getByText("Chosen city")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Use automatic" }));
    await settle();
    expect(stored("/weather")).toEqual({ city: "", lat: null, lon: null, unit: "c", rainAlert: true });
    expect(fake.callsOf("set_settings")).toHaveLength(1);
  });

  it("the Claude key commits trimmed on Enter or blur, only when changed, and stays masked", async () => {
    await open("limits");
    const key = document.querySelector('input[aria-label="Key"]') as HTMLInputElement;
    expect(key.type).toBe("password");
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
    expect(within(row("sessionKey")).getByText("Using the estimate")).toBeTruthy();
    fireEvent.change(key, { target: { value: "  sk-ant-sid01-abc  " } });
    fireEvent.keyDown(key, { key: "Enter" });
    await settle();
    expect(stored("/claude/sessionKey")).toBe("sk-ant-sid01-abc");
    fireEvent.blur(key);
    await settle();
    expect(fake.callsOf("set_settings")).toHaveLength(1);
    expect(within(row("sessionKey")).getByText("Connecting…")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    expect(key.type).toBe("text");
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await settle();
    expect(stored("/claude/sessionKey")).toBe("");
    expect(key.value).toBe("");
    expect(within(row("sessionKey")).getByText("Using the estimate")).toBeTruthy();
  });

  it("the Discord credentials commit together on blur, never on Enter, and only in custom mode", async () => {
    await open("discord");
    expect(document.querySelector('input[aria-label="Client ID"]')).toBeNull();
    act(() => fake.fire("settings-changed", { discord: { mode: "custom" } }));
    const id = document.querySelector('input[aria-label="Client ID"]') as HTMLInputElement;
    const secret = document.querySelector('input[aria-label="Client Secret"]') as HTMLInputElement;
    expect(secret.type).toBe("password");
    fireEvent.change(id, { target: { value: " 1234 " } });
    fireEvent.keyDown(id, { key: "Enter" });
    await settle();
    expect(fake.callsOf("set_settings")).toHaveLength(0);
    fireEvent.change(secret, { target: { value: "s3cret " } });
    fireEvent.blur(secret);
    await settle();
    expect(fake.callsOf("set_settings")).toHaveLength(1);
    expect(stored("/discord")).toEqual({ mode: "custom", clientId: "1234", clientSecret: "s3cret" });
  });
});

describe("the tabs", () => {
  it("opens on the stored tab (the first for an unknown one) and stores the one picked", async () => {
    localStorage.setItem(SETTINGS_TAB_KEY, JSON.stringify("nonsense"));
    render(<View />);
    await settle();
    expect(document.querySelector(".swe")!.getAttribute("data-tab")).toBe("general");
    fireEvent.click(screen.getByRole("tab", { name: "Steam" }));
    expect(document.querySelector(".swe")!.getAttribute("data-tab")).toBe("steam");
    expect(JSON.parse(localStorage.getItem(SETTINGS_TAB_KEY)!)).toBe("steam");
  });

  it("lists the non-primary monitors and shows Main screen for a stored primary one", async () => {
    fake.handlers.list_monitors = () => [
      { id: "\\\\.\\DISPLAY1", width: 2560, height: 1440, primary: true },
      { id: "\\\\.\\DISPLAY2", width: 1920, height: 1080, primary: false },
    ];
    fake.stored = { display: { monitor: "\\\\.\\DISPLAY1" } };
    await open("display");
    const monitors = within(row("Monitor")).getAllByRole("radio");
    expect(monitors.map((m) => m.textContent)).toEqual(["Main screen", "Screen 2 · 1920×1080"]);
    expect(monitors[0].getAttribute("aria-checked")).toBe("true");
    expect(screen.queryByText("Only one screen found.")).toBeNull();
    fireEvent.click(monitors[1]);
    await settle();
    expect(stored("/display/monitor")).toBe("\\\\.\\DISPLAY2");
    expect(fake.callsOf("list_monitors")).toHaveLength(1);
  });

  it("a refused monitor list offers Main screen only", async () => {
    fake.handlers.list_monitors = () => Promise.reject("state not managed");
    await open("display");
    expect(within(row("Monitor")).getAllByRole("radio").map((m) => m.textContent)).toEqual(["Main screen"]);
    expect(screen.getByText("Only one screen found.")).toBeTruthy();
  });

  it("shows the Discord status from get_discord and the events that follow", async () => {
    await open("discord");
    expect(within(row("Discord voice channel")).getByText("Waiting…")).toBeTruthy();
    act(() => fake.fire("discord", { status: "connected", error: null, channel: { id: "1", name: "<b>Lobby</b>", guildName: null, members: [] } }));
    expect(within(row("Discord voice channel")).getByText("Connected · <b>Lobby</b>")).toBeTruthy();
    act(() => fake.fire("discord", { status: "error", error: "Discord refused the connection", channel: null }));
    expect(screen.getByText("Discord refused the connection")).toBeTruthy();
    expect(row("Discord voice channel").querySelector(".sw-status")!.getAttribute("data-dot")).toBe("red");
  });

  it("shows the download going on now", async () => {
    await open("steam", {
      steam: { appId: 620, name: "Portal 2", phase: "downloading", downloaded: 1_500_000_000, total: 6_000_000_000, speedBps: 0, etaSecs: null, done: false },
    });
    expect(screen.getByText("Portal 2 · Downloading · 25% (1.5 GB / 6.0 GB)")).toBeTruthy();
  });

  it("speaks Turkish once the language changes", async () => {
    await open("limits");
    act(() => fake.fire("settings-changed", { general: { language: "tr" } }));
    expect(screen.getByText("Ayarlar")).toBeTruthy();
    expect(screen.getByRole("button", { name: "%60" })).toBeTruthy();
    expect(screen.getByText("Test bildirimi")).toBeTruthy();
    expect(screen.getByRole("radio", { name: "4 sn" })).toBeTruthy();
  });

  it("Test notice emits test-limit-alert", async () => {
    await open("limits");
    fireEvent.click(screen.getByRole("button", { name: "Test notice" }));
    await settle();
    expect(fake.callsOf("shell:emit").map((c) => c.args.event)).toEqual(["test-limit-alert"]);
  });
});

describe("notification access", () => {
  it("asks at once and every 1.5 s while the tab shows, keeps the last answer over a refusal, and stops when left", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const answers: (string | Error)[] = ["allowed", "denied", new Error("state not managed")];
    fake.handlers.notification_access = () => {
      const a = answers.length > 1 ? answers.shift()! : answers[0];
      return a instanceof Error ? Promise.reject(a.message) : a;
    };
    await open("general");
    const polls = () => fake.callsOf("notification_access").length;
    expect(polls()).toBe(1);
    expect(screen.queryByRole("button", { name: "Allow" })).toBeNull();
    act(() => void vi.advanceTimersByTime(ACCESS_POLL_MS));
    await settle();
    expect(polls()).toBe(2);
    // Denied with the switch on: the hint and the button.
    expect(screen.getByText(/Windows is blocking access/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    await settle();
    expect(fake.callsOf("open_notification_privacy")).toHaveLength(1);
    act(() => void vi.advanceTimersByTime(ACCESS_POLL_MS));
    await settle();
    expect(polls()).toBe(3);
    // A refusal keeps the last answer.
    expect(screen.getByRole("button", { name: "Allow" })).toBeTruthy();
    // With the switch off there is never a hint.
    fireEvent.click(within(row("Windows notifications")).getByRole("switch"));
    await settle();
    expect(screen.queryByRole("button", { name: "Allow" })).toBeNull();
    expect(screen.getByText(/Notifications from every app/)).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Display" }));
    act(() => void vi.advanceTimersByTime(ACCESS_POLL_MS * 4));
    await settle();
    expect(polls()).toBe(3);
  });
});

describe("About", () => {
  it("starts from the status the bar already holds", async () => {
    await open("about", { updates: fixedUpdates({ state: "ready", version: "0.1.3" }) });
    expect(screen.getByText("v0.1.3 is ready. Restart to finish.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Restart" })).toBeTruthy();
    expect(screen.getByText("v0.1.2")).toBeTruthy();
  });

  it.each<[string, unknown, string, string]>([
    ["nothing newer", null, "You're up to date.", "Check"],
    ["a version", "0.1.4", "v0.1.4 is ready. Restart to finish.", "Restart"],
  ])("a check answered without an event does not stay Checking (%s)", async (_what, reply, text, button) => {
    let answer!: (v: unknown) => void;
    fake.handlers.check_update = () => new Promise((resolve) => (answer = resolve));
    await open("about");
    expect(screen.getByText("Checks every 6 hours.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Check" }));
    await settle();
    expect(screen.getByText("Checking…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Check" }) as HTMLButtonElement).disabled).toBe(true);
    answer(reply);
    await settle();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByRole("button", { name: button })).toBeTruthy();
  });

  it("a check's events win over its answer, and a refusal shows its text", async () => {
    let answer!: (v: unknown) => void;
    fake.handlers.check_update = () => new Promise((resolve) => (answer = resolve));
    await open("about");
    fireEvent.click(screen.getByRole("button", { name: "Check" }));
    await settle();
    act(() => fake.fire("update-status", { state: "downloading", version: "0.1.5", progress: 0.426, error: null }));
    expect(screen.getByText("Downloading v0.1.5 · 43%")).toBeTruthy();
    act(() => fake.fire("update-status", { state: "error", version: null, progress: null, error: "network down" }));
    answer(null);
    await settle();
    expect(screen.getByText("Couldn't check: network down")).toBeTruthy();
    fake.handlers.check_update = () => Promise.reject("busy");
    fireEvent.click(screen.getByRole("button", { name: "Check" }));
    await settle();
    expect(screen.getByText("Couldn't check: busy")).toBeTruthy();
  });

  it("shows What's new only when the notes hold entries", async () => {
    const first = await open("about");
    expect(screen.queryByText("What's new")).toBeNull();
    first.unmount();
    fake.handlers.get_changelog = () => [{ version: "0.1.2", date: "2025-03-01", en: ["Faster start", "Fewer wake-ups"], tr: ["Daha hızlı"] }];
    await open("about");
    expect(screen.getByText("What's new")).toBeTruthy();
    expect(screen.getByText("v0.1.2 · 2025-03-01")).toBeTruthy();
    expect(screen.getByText("• Faster start\n• Fewer wake-ups", { normalizer: (t) => t })).toBeTruthy();
  });
});

describe("settleCheck", () => {
  const ready: UpdateStatus = { state: "ready", version: "0.1.3", progress: null, error: null };
  it.each<[string, UpdateStatus, UpdateStatus, unknown, UpdateStatus]>([
    ["an event came meanwhile", { state: "latest" }, { state: "idle" }, null, { state: "latest" }],
    ["null, nothing known", { state: "checking" }, { state: "idle" }, null, { state: "latest", version: null, progress: null, error: null }],
    ["null after an install in this run", { state: "checking" }, ready, null, ready],
    ["a version", { state: "checking" }, { state: "idle" }, "0.1.4", { state: "ready", version: "0.1.4", progress: null, error: null }],
  ])("%s", (_what, current, before, reply, want) => {
    expect(settleCheck(current, before, reply)).toEqual(want);
  });
});

describe("the city search", () => {
  it("searches 350 ms after the last keystroke, shows only the newest answer, and a pick writes the place at once", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const answers = new Map<string, (r: CityResult[]) => void>();
    const lookups: WeatherLookups = {
      searchCity: (text) => new Promise((resolve) => answers.set(text, resolve)),
      locateName: () => Promise.resolve("Ankara"),
    };
    const writes: [string, unknown][] = [];
    render(<WeatherTab settings={mergeSettings({})} update={(section, partial) => writes.push([section, partial])} lookups={lookups} />);
    await settle();
    expect(screen.getByText("Approximate, from your connection: Ankara")).toBeTruthy();
    const input = screen.getByPlaceholderText("Search for a city…");
    fireEvent.change(input, { target: { value: "Iz" } });
    act(() => void vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS - 1));
    fireEvent.change(input, { target: { value: "Izm" } });
    act(() => void vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS));
    expect([...answers.keys()]).toEqual(["Izm"]);
    fireEvent.change(input, { target: { value: "Izmi" } });
    act(() => void vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS));
    // The older search answers last: its list is dropped.
    await act(async () => answers.get("Izmi")!([{ name: "Izmir", detail: "Izmir, Türkiye", lat: 38.4, lon: 27.1 }]));
    await act(async () => answers.get("Izm")!([{ name: "Izmit", detail: "Kocaeli, Türkiye", lat: 40.8, lon: 29.9 }]));
    expect(screen.queryByText("Izmit")).toBeNull();
    fireEvent.click(screen.getByText("Izmir"));
    expect(writes).toEqual([["weather", { city: "Izmir", lat: 38.4, lon: 27.1 }]]);
    expect((input as HTMLInputElement).value).toBe("");
    expect(screen.queryByText("Izmir")).toBeNull();
  });
});
