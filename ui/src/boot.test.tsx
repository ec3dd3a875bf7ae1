import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { pickSetupLanguage, startPage } from "./boot";
import { currentLanguage, setLanguage } from "./lang";
import { installFakeShell, type FakeShell } from "./test/fake_shell";
import { settle } from "./test/util";

let fake: FakeShell;
let root: HTMLElement;
beforeEach(() => {
  fake = installFakeShell(window);
  root = document.body.appendChild(document.createElement("div"));
  setLanguage("en");
});
afterEach(() => {
  delete window.__TAVREL_IPC__;
  root.remove();
});

const roots = {
  app: () => <p>bar</p>,
  setup: (info: { mode: string }) => <p>{`flow ${info.mode} ${currentLanguage()}`}</p>,
};

describe("startPage", () => {
  it.each([
    ["app", {}, "en-US", "bar"],
    ["setup", { general: { language: "de" } }, "tr-TR", "flow setup de"],
    ["setup", { general: { language: 5 } }, "tr-TR", "flow setup tr"],
    ["uninstall", {}, "en-GB", "flow uninstall en"],
  ])("mode %s with stored %j and browser %s shows %j", async (mode, stored, browser, text) => {
    fake.setupInfo = { ...fake.setupInfo, mode };
    fake.stored = stored;
    Object.defineProperty(navigator, "language", { value: browser, configurable: true });
    await startPage(root, roots);
    await settle();
    expect(root.textContent).toBe(text);
    expect(fake.callsOf("get_settings")).toHaveLength(mode === "app" ? 0 : 1);
  });

  it("renders nothing when setup_info is rejected", async () => {
    fake.handlers.setup_info = () => Promise.reject("boom");
    await startPage(root, roots);
    await settle();
    expect(root.textContent).toBe("");
  });

  it("takes the browser language when the settings cannot be read", async () => {
    fake.handlers.get_settings = () => Promise.reject("state not managed");
    await expect(pickSetupLanguage("TR")).resolves.toBe("tr");
    await expect(pickSetupLanguage("en-US")).resolves.toBe("en");
  });
});
