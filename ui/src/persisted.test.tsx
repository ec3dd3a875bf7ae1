import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { persistedState, readStored, writeStored } from "./persisted";

function fakeStorage(items: Record<string, string> = {}, fail: { get?: boolean; set?: boolean } = {}): Storage {
  return {
    getItem: (k: string) => {
      if (fail.get) throw new Error("SecurityError");
      return Object.hasOwn(items, k) ? items[k] : null;
    },
    setItem: (k: string, v: string) => {
      if (fail.set) throw new Error("QuotaExceededError");
      items[k] = v;
    },
    removeItem: (k: string) => void delete items[k],
    clear: () => {},
    key: () => null,
    length: 0,
  };
}

describe("local values", () => {
  const isIdle = (v: unknown) => typeof v === "object" && v !== null && "status" in v;
  it.each<[string, Storage | null, unknown]>([
    ["absent", fakeStorage(), { status: "idle" }],
    ["stored", fakeStorage({ "tavrel.timer": '{"status":"done","label":"Tea"}' }), { status: "done", label: "Tea" }],
    ["not JSON", fakeStorage({ "tavrel.timer": "{status" }), { status: "idle" }],
    ["rejected by its owner", fakeStorage({ "tavrel.timer": "5" }), { status: "idle" }],
    ["unreadable storage", fakeStorage({}, { get: true }), { status: "idle" }],
    ["no storage", null, { status: "idle" }],
  ])("%s", (_name, storage, expected) => {
    expect(readStored("tavrel.timer", { status: "idle" }, isIdle, storage)).toEqual(expected);
  });

  it("writes JSON text and ignores a failed write", () => {
    const items: Record<string, string> = {};
    writeStored("tavrel.lyrics", false, fakeStorage(items));
    expect(items["tavrel.lyrics"]).toBe("false");
    expect(() => writeStored("tavrel.lyrics", true, fakeStorage({}, { set: true }))).not.toThrow();
  });

  it("persistedState reads once when created and writes through its setter", () => {
    localStorage.setItem("tavrel.settingsTab", '"display"');
    const seen: string[] = [];
    let set!: (v: string) => void;
    function Owner() {
      const [tab, setTab] = persistedState("tavrel.settingsTab", "general");
      seen.push(tab);
      set = setTab;
      return null;
    }
    render(<Owner />);
    localStorage.setItem("tavrel.settingsTab", '"weather"');
    act(() => set("about"));
    expect(seen).toEqual(["display", "about"]);
    expect(localStorage.getItem("tavrel.settingsTab")).toBe('"about"');

    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    act(() => set("steam"));
    expect(seen.at(-1)).toBe("steam");
  });
});
