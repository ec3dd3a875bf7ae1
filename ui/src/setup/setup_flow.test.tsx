import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SetupInfo } from "../boot";
import { setLanguage } from "../lang";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { SetupFlow } from "./setup_flow";
import { installBadge, installChoices, stepText, tileChoices, tileOn } from "./tiles";

let fake: FakeShell;
const info = (over: Partial<SetupInfo> = {}): SetupInfo => ({
  mode: "setup",
  version: "0.1.2",
  installed: null,
  dir: "C:\\Users\\u\\AppData\\Local\\Programs\\Tavrel",
  autostart: false,
  ...over,
});
const view = () => document.querySelector(".island")!.getAttribute("data-view");
const hidden = () => document.querySelector(".island-row")!.getAttribute("data-hidden") === "true";
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
  fake = installFakeShell(window);
  setLanguage("en");
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__TAVREL_IPC__;
});

describe("tiles and texts", () => {
  it("untouched tiles give fifteen pairs with Discord on and lyrics off", () => {
    const pairs = tileChoices({});
    expect(pairs).toHaveLength(15);
    expect(Object.fromEntries(pairs)).toMatchObject({ "/modules/discord": true, "/notifications/discordMessages": true, "/modules/lyricsByDefault": false });
    expect(tileOn("discord", { discord: false })).toBe(false);
    expect(Object.fromEntries(tileChoices({ keys: false }))).toMatchObject({ "/system/lockKeys": false, "/system/battery": false });
    expect(installChoices("tr", false, { media: false })).toEqual([["/general/language", "tr"]]);
    expect(installChoices("de", true, {})[0]).toEqual(["/general/language", "de"]);
  });

  it.each([
    ["copy", false, "Copying files"],
    ["copy", true, "Removing files"],
    ["shortcut", true, "Removing shortcut"],
    ["register", false, "Registering app"],
    ["autostart", true, "Setting up startup"],
    ["settings", true, ""],
    ["done", false, ""],
  ])("step %s (uninstall %s) reads %j", (step, uninstall, text) => {
    expect(stepText(step, uninstall)).toBe(text);
  });

  it("words the update badge per language", () => {
    expect(installBadge(null, "0.1.2")).toBeNull();
    expect(installBadge("0.1.0", "0.1.2")).toBe("Updates v0.1.0 → v0.1.2. Your settings stay.");
    setLanguage("tr");
    expect(installBadge("0.1.0", "0.1.2")).toBe("v0.1.0 → v0.1.2 güncellenir. Ayarların korunur.");
  });
});

describe("SetupFlow", () => {
  it("runs a first install in the chosen language and opens the installed copy", async () => {
    let answered = 0;
    fake.handlers.install = () => new Promise((resolve) => setTimeout(() => resolve((answered = Date.now(), null)), 200));
    render(<SetupFlow info={info()} />);
    expect(view()).toBe("intro");
    await advance(650);
    expect(view()).toBe("ask");
    fireEvent.click(screen.getByRole("radio", { name: "Türkçe" }));
    expect(screen.getByRole("button", { name: "Devam" })).toBeTruthy();
    click("Devam");
    expect(view()).toBe("pick");
    fireEvent.click(screen.getByRole("button", { name: /Şarkı sözleri/ }));
    click("Yükle");
    click("Yükle");
    expect(view()).toBe("working");
    act(() => fake.fire("setup-step", "copy"));
    await advance(300);
    expect(answered).toBeGreaterThan(0);
    expect(screen.getByText("Dosyalar kopyalanıyor")).toBeTruthy();
    await advance(1900 - 300 + 370);
    expect(view()).toBe("working");
    await advance(20);
    expect(view()).toBe("done");
    await advance(1500);
    expect(view()).toBe("idle");
    expect(hidden()).toBe(false);
    expect(fake.callsOf("launch_installed")).toHaveLength(0);
    await advance(900);
    expect(fake.callsOf("launch_installed")).toHaveLength(1);

    const installs = fake.callsOf("install");
    expect(installs).toHaveLength(1);
    const { autostart, choices } = installs[0].args;
    expect(autostart).toBe(true);
    expect(choices[0]).toEqual(["/general/language", "tr"]);
    expect(choices).toHaveLength(16);
    expect(Object.fromEntries(choices)["/modules/lyricsByDefault"]).toBe(true);
  });

  it("shows a failure, tries again with the same choices, and does not hide a copy that cannot start", async () => {
    let failing = true;
    fake.handlers.install = () => (failing ? Promise.reject("Access is denied. (os error 5)") : null);
    fake.handlers.launch_installed = () => Promise.reject("The system cannot find the file specified. (os error 2)");
    render(<SetupFlow info={info({ installed: "0.1.2" })} />);
    await advance(650);
    click("Reinstall");
    await advance(10);
    expect(view()).toBe("error");
    expect(screen.getByText("Access is denied. (os error 5)")).toBeTruthy();
    failing = false;
    click("Try again");
    await advance(1900 + 380 + 1500 + 900 + 10);
    expect(fake.callsOf("install").map((c) => c.args.choices)).toEqual([[["/general/language", "en"]], [["/general/language", "en"]]]);
    expect(view()).toBe("error");
    expect(screen.getByText("The system cannot find the file specified. (os error 2)")).toBeTruthy();
    // The install is done: trying again only starts the installed copy again.
    click("Try again");
    await advance(10);
    expect(fake.callsOf("install")).toHaveLength(2);
    expect(fake.callsOf("launch_installed")).toHaveLength(2);
    expect(view()).toBe("error");
    click("Close");
    expect(hidden()).toBe(true);
    await advance(550);
    expect(fake.callsOf("setup_quit")).toHaveLength(1);
  });

  it("starts the installed copy on a retry and keeps the idle clock while it starts", async () => {
    let starts = 0;
    fake.handlers.launch_installed = () => (++starts === 1 ? Promise.reject("Exec format error (os error 8)") : new Promise(() => {}));
    render(<SetupFlow info={info({ installed: "0.1.0" })} />);
    await advance(650);
    click("Update");
    await advance(1900 + 380 + 1500 + 900 + 10);
    expect(view()).toBe("error");
    expect(screen.getByText("Exec format error (os error 8)")).toBeTruthy();
    click("Try again");
    click("Try again");
    await advance(10);
    expect(starts).toBe(2);
    expect(fake.callsOf("install")).toHaveLength(1);
    expect(view()).toBe("idle");
    expect(hidden()).toBe(false);
  });

  it("uninstalls without settings, hides at the end and quits", async () => {
    render(<SetupFlow info={info({ mode: "uninstall", installed: "0.1.2" })} />);
    await advance(650);
    fireEvent.click(screen.getByRole("switch", { name: "Keep my settings" }));
    click("Uninstall");
    act(() => fake.fire("setup-step", "settings"));
    await advance(1900 + 380);
    expect(view()).toBe("done");
    expect(fake.callsOf("uninstall")[0].args).toEqual({ keepSettings: false });
    await advance(1900);
    expect(hidden()).toBe(true);
    await advance(699);
    expect(fake.callsOf("setup_quit")).toHaveLength(0);
    await advance(1);
    expect(fake.callsOf("setup_quit")).toHaveLength(1);
  });

  it("cancelling hides the island and quits after a moment", async () => {
    render(<SetupFlow info={info()} />);
    await advance(650);
    click("Cancel");
    expect(hidden()).toBe(true);
    await advance(549);
    expect(fake.callsOf("setup_quit")).toHaveLength(0);
    await advance(1);
    expect(fake.callsOf("setup_quit")).toHaveLength(1);
  });
});
