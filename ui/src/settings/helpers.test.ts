// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../lang";
import { emptyLimits, type LimitsRecord } from "../limits/limits";
import {
  activeMonitor,
  claudeAccountStatus,
  credentialsCommit,
  discordStatus,
  keyCommit,
  monitorOptions,
  parseMonitors,
  toggleThreshold,
  updateButton,
  updateDescription,
} from "./helpers";

afterEach(() => setLanguage("en"));

const claude = (source: "account" | "estimate", weekly: number | null): LimitsRecord["claude"] => ({
  source,
  blockRatio: 0.426,
  blockTokens: 0,
  maxBlockTokens: 0,
  resetsAt: null,
  weekTokens: 0,
  weekly: weekly === null ? null : { used: weekly, resetsAt: 0 },
  updatedAt: 0,
});

describe("settings-view rules", () => {
  it("monitor options leave out the primary, label by the id's digits, and fall back to Main screen", () => {
    const list = parseMonitors([
      { id: "DP-1", width: 2560, height: 1440, primary: true },
      { id: "HDMI-A-2", width: 1920, height: 1080, primary: false },
      { id: 7, width: 1, height: 1, primary: false },
      "junk",
    ]);
    expect(monitorOptions(list)).toEqual([
      { value: "", label: "Main screen" },
      { value: "HDMI-A-2", label: "Screen 2 · 1920×1080" },
    ]);
    expect(activeMonitor("HDMI-A-2", list)).toBe("HDMI-A-2");
    expect(activeMonitor("DP-1", list)).toBe("");
    expect(activeMonitor("gone", list)).toBe("");
    expect(parseMonitors({ monitors: [] })).toEqual([]);
  });

  it.each<[number[], number, number[]]>([
    [[0.5, 0.75, 0.9], 0.6, [0.5, 0.6, 0.75, 0.9]],
    [[0.5, 0.75, 0.9], 0.75, [0.5, 0.9]],
    [[0.9], 0.9, []],
    [[], 0.95, [0.95]],
  ])("toggling a threshold: %j with %s gives %j", (current, value, want) => {
    const before = [...current];
    expect(toggleThreshold(current, value)).toEqual(want);
    expect(current).toEqual(before);
  });

  it("keys and credentials commit trimmed, only when changed", () => {
    expect(keyCommit("  abc ", "")).toBe("abc");
    expect(keyCommit(" abc", "abc")).toBeNull();
    expect(credentialsCommit({ clientId: " 1", clientSecret: "s" }, { clientId: "", clientSecret: "s" })).toEqual({ clientId: "1", clientSecret: "s" });
    expect(credentialsCommit({ clientId: "1", clientSecret: "s" }, { clientId: "1", clientSecret: "s" })).toBeNull();
  });

  it.each<[string, string, LimitsRecord, string, string]>([
    ["no key", "", { ...emptyLimits, claudeAccountError: "ignored" }, "faint", "Using the estimate"],
    ["key and an error", "k", { ...emptyLimits, claude: claude("account", 0.2), claudeAccountError: "401" }, "red", "Error"],
    ["connected with a week", "k", { ...emptyLimits, claude: claude("account", 0.2) }, "green", "Connected · 5 h 43% · week 20%"],
    ["connected without one", "k", { ...emptyLimits, claude: claude("account", null) }, "green", "Connected · 5 h 43%"],
    ["still the estimate", "k", { ...emptyLimits, claude: claude("estimate", null) }, "orange", "Connecting…"],
  ])("Claude account status: %s", (_what, key, limits, dot, text) => {
    expect(claudeAccountStatus(key, limits)).toEqual({ dot, text });
  });

  it.each<[string, string | null, string, string, string]>([
    ["connected", "General", "green", "Connected · General", "Bağlı · General"],
    ["connected", null, "green", "Connected · not in a voice channel", "Bağlı · ses kanalında değilsin"],
    ["error", null, "red", "Error", "Hata"],
    ["authorizing", null, "orange", "Waiting for approval in Discord", "Discord'da izin bekleniyor"],
    ["", null, "faint", "Waiting…", "Bekleniyor…"],
    ["no_client", null, "faint", "Discord isn't running", "Discord açık değil"],
    ["weird", null, "faint", "", ""],
  ])("Discord status %j", (status, channel, dot, en, tr) => {
    expect(discordStatus(status, channel)).toEqual({ dot, text: en });
    setLanguage("tr");
    expect(discordStatus(status, channel).text).toBe(tr);
  });

  it.each<[Parameters<typeof updateDescription>[0], string, string, "check" | "restart", boolean]>([
    [{ state: "idle" }, "Checks every 6 hours.", "6 saatte bir denetlenir.", "check", false],
    [{ state: "checking" }, "Checking…", "Denetleniyor…", "check", true],
    [{ state: "downloading", version: "0.2.0", progress: 0.555 }, "Downloading v0.2.0 · 56%", "v0.2.0 indiriliyor · %56", "check", true],
    [{ state: "downloading", version: "0.2.0", progress: null }, "Downloading v0.2.0 · 0%", "v0.2.0 indiriliyor · %0", "check", true],
    [{ state: "ready", version: "0.2.0" }, "v0.2.0 is ready. Restart to finish.", "v0.2.0 hazır. Bitirmek için yeniden başlat.", "restart", false],
    [{ state: "latest" }, "You're up to date.", "En güncel sürümdesin.", "check", false],
    [{ state: "dev" }, "Updates work in the installed app only.", "Güncelleme sadece kurulu uygulamada çalışır.", "check", false],
    [{ state: "error", error: "busy" }, "Couldn't check: busy", "Denetlenemedi: busy", "check", false],
  ])("update status %j", (status, en, tr, action, disabled) => {
    expect(updateDescription(status)).toBe(en);
    expect(updateButton(status)).toEqual({ action, disabled });
    setLanguage("tr");
    expect(updateDescription(status)).toBe(tr);
  });
});
