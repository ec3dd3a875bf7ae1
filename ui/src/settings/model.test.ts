// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  applyUpdate,
  deepMerge,
  getPointer,
  mergeSettings,
  settingBool,
  settingNumbers,
  settingString,
  uiDefaults,
  type Json,
} from "./model";

const defaultsCopy = JSON.stringify(uiDefaults);

describe("deepMerge", () => {
  it.each<[string, Json | undefined, Json | undefined, Json]>([
    ["objects merge key by key", { a: { b: 1, c: 2 } }, { a: { c: 3 } }, { a: { b: 1, c: 3 } }],
    ["an array replaces the default whole", { t: [0.5, 0.75, 0.9] }, { t: [0.6] }, { t: [0.6] }],
    ["a stored null keeps the default", { lat: null, unit: "c" }, { lat: null, unit: null }, { lat: null, unit: "c" }],
    ["an unknown key is kept", { a: 1 }, { a: 2, extra: { deep: [1] } }, { a: 2, extra: { deep: [1] } }],
    ["a wrong-typed value is kept as it is", { s: { x: 1 } }, { s: 5 }, { s: 5 }],
    ["an object over a scalar default is kept", { n: 0 }, { n: { odd: true } }, { n: { odd: true } }],
    ["absent stored gives the default", { a: [1] }, undefined, { a: [1] }],
    ["non-objects: the stored value", 3, "x", "x"],
  ])("%s", (_name, defaults, stored, expected) => {
    expect(deepMerge(defaults, stored)).toEqual(expected);
  });

  it("keeps a stored __proto__ as an own key and does not touch prototypes", () => {
    const stored = JSON.parse('{"general":{"__proto__":{"polluted":true},"language":"tr"},"__proto__":{"x":1}}');
    const merged = mergeSettings(stored);
    expect(Object.getPrototypeOf(merged)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    const text = JSON.stringify(merged);
    expect(JSON.parse(text).__proto__).toEqual({ x: 1 });
    expect(JSON.parse(text).general.__proto__).toEqual({ polluted: true });
    expect(settingString(merged, "/general/language")).toBe("tr");
  });

  it("never shares or changes the defaults", () => {
    const merged = mergeSettings({});
    (getPointer(merged, "/limitAlerts/thresholds") as number[]).push(0.6);
    (merged.general as Record<string, Json>).language = "tr";
    expect(JSON.stringify(uiDefaults)).toBe(defaultsCopy);
    expect(mergeSettings({})).toEqual(uiDefaults);
  });
});

describe("mergeSettings", () => {
  it.each<[string, unknown]>([
    ["an array file", [1, 2]],
    ["a bare value", 42],
    ["null", null],
    ["a text", "settings"],
  ])("%s gives the defaults for every key", (_name, stored) => {
    expect(mergeSettings(stored)).toEqual(uiDefaults);
  });

  it("fills missing sections and keys from the defaults", () => {
    const merged = mergeSettings({ weather: { city: "Izmir", lat: null }, limitAlerts: { thresholds: [0.9] } });
    expect(getPointer(merged, "/weather")).toEqual({ city: "Izmir", lat: null, lon: null, unit: "c", rainAlert: true });
    expect(getPointer(merged, "/limitAlerts/thresholds")).toEqual([0.9]);
    expect(getPointer(merged, "/limitAlerts/sources")).toEqual({ claude: true, codex: true });
    expect(getPointer(merged, "/pomodoro/work")).toBe(25);
  });
});

describe("applyUpdate", () => {
  const tree = mergeSettings({ custom: { kept: 1 }, weather: { city: "Ankara", lat: 39.9, lon: 32.8 } });

  it.each<[string, string, Json, string, Json]>([
    ["overlays an object section", "general", { language: "tr" }, "/general", { autostart: false, language: "tr", autoUpdate: true }],
    ["replaces the top-level profile", "profile", "game", "/profile", "game"],
    ["writes the automatic location in one change", "weather", { city: "", lat: null, lon: null }, "/weather", { city: "", lat: null, lon: null, unit: "c", rainAlert: true }],
    ["passes a nested object whole", "limitAlerts", { sources: { claude: false, codex: true } }, "/limitAlerts/sources", { claude: false, codex: true }],
    ["creates a missing section", "brandNew", { a: 1 }, "/brandNew", { a: 1 }],
  ])("%s", (_name, section, partial, pointer, expected) => {
    const next = applyUpdate(tree, section, partial);
    expect(getPointer(next, pointer)).toEqual(expected);
    expect(getPointer(next, "/custom")).toEqual({ kept: 1 });
    expect(getPointer(tree, "/general/language")).toBe("en");
  });

  it("replaces a wrong-typed section with the partial", () => {
    const odd = mergeSettings({ display: 7 });
    expect(getPointer(applyUpdate(odd, "display", { offsetY: 4 }), "/display")).toEqual({ offsetY: 4 });
  });
});

describe("typed reads", () => {
  it("fall back to the defaults for wrong-typed stored values and keep the tree as stored", () => {
    const tree = mergeSettings({ limitAlerts: { thresholds: 5 }, modules: { weather: "yes" }, general: { language: 3 } });
    expect(settingNumbers(tree, "/limitAlerts/thresholds")).toEqual([0.5, 0.75, 0.9]);
    expect(settingBool(tree, "/modules/weather")).toBe(true);
    expect(settingString(tree, "/general/language")).toBe("en");
    expect(getPointer(tree, "/limitAlerts/thresholds")).toBe(5);
    const copy = settingNumbers(mergeSettings({}), "/limitAlerts/thresholds");
    copy.sort((a, b) => b - a);
    expect(getPointer(uiDefaults, "/limitAlerts/thresholds")).toEqual([0.5, 0.75, 0.9]);
  });
});
