import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { settle } from "../test/util";
import { getPointer, uiDefaults } from "./model";
import { useSettingsStore, type SettingsStore } from "./store";

let store!: SettingsStore;
function Probe() {
  store = useSettingsStore();
  return null;
}

let fake: FakeShell;
beforeEach(() => {
  fake = installFakeShell(window, { settings: { general: { language: "tr" }, extra: { keep: [1, 2] } } });
});
afterEach(() => {
  delete window.__TAVREL_IPC__;
});

describe("SettingsStore", () => {
  it("subscribes before it asks, then shows the stored tree over the defaults", async () => {
    render(<Probe />);
    expect(getPointer(store.settings, "/general/language")).toBe("en");
    await settle();
    const order = fake.calls.map((c) => c.cmd);
    expect(order.indexOf("shell:listen")).toBeLessThan(order.indexOf("get_settings"));
    expect(getPointer(store.settings, "/general/language")).toBe("tr");
    expect(getPointer(store.settings, "/extra")).toEqual({ keep: [1, 2] });
  });

  it("drops a late get_settings reply once an event brought a newer tree", async () => {
    let answer!: (v: unknown) => void;
    fake.handlers.get_settings = () => new Promise((resolve) => (answer = resolve));
    render(<Probe />);
    await settle();
    act(() => fake.fire("settings-changed", { profile: "game" }));
    answer({ profile: "focus" });
    await settle();
    expect(store.settings.profile).toBe("game");
  });

  it("writes the whole tree, builds quick changes on each other, and follows the echo", async () => {
    render(<Probe />);
    await settle();
    act(() => {
      store.update("general", { autostart: true });
      store.update("profile", "focus");
    });
    const sent = fake.callsOf("set_settings").map((c) => c.args.value);
    expect(sent).toHaveLength(2);
    expect(getPointer(sent[1], "/general/autostart")).toBe(true);
    expect(sent[1].profile).toBe("focus");
    expect(sent[1].extra).toEqual({ keep: [1, 2] });
    await settle();
    expect(fake.stored).toEqual(sent[1]);
    expect(store.settings.profile).toBe("focus");
  });

  it("re-reads the stored tree after a refused write, and runs on defaults for a non-object payload", async () => {
    fake.handlers.set_settings = () => Promise.reject("Access is denied. (os error 5)");
    render(<Probe />);
    await settle();
    const reads = fake.callsOf("get_settings").length;
    act(() => store.update("profile", "game"));
    expect(store.settings.profile).toBe("game");
    await settle();
    // The disk still holds the old tree, and so does the page now.
    expect(fake.callsOf("get_settings")).toHaveLength(reads + 1);
    expect(store.settings.profile).toBe("normal");
    expect(getPointer(store.settings, "/general/language")).toBe("tr");
    act(() => fake.fire("settings-changed", [1, 2, 3]));
    expect(store.settings).toEqual(uiDefaults);
  });

  it("re-reads only once the last of several quick writes was refused", async () => {
    const answers: ((ok: boolean) => void)[] = [];
    fake.handlers.set_settings = () => new Promise((resolve, reject) => answers.push((ok) => (ok ? resolve(null) : reject("busy"))));
    render(<Probe />);
    await settle();
    const reads = fake.callsOf("get_settings").length;
    act(() => store.update("profile", "game"));
    act(() => store.update("profile", "focus"));
    await settle();
    answers[0](false); // an older write refused while a newer one is pending: no re-read
    await settle();
    expect(fake.callsOf("get_settings")).toHaveLength(reads);
    expect(store.settings.profile).toBe("focus");
    answers[1](false);
    await settle();
    expect(fake.callsOf("get_settings")).toHaveLength(reads + 1);
    expect(store.settings.profile).toBe("normal");
  });
});
