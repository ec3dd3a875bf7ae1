import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BarApp } from "../bar/bar_app";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { settle } from "../test/util";
import { SEEN_VERSION_KEY, useUpdateStatusStore } from "./update_store";
import { versionNewer } from "./version";

describe("versionNewer", () => {
  it.each([
    ["0.1.3", "0.1.2", true],
    ["0.1.2", "0.1.3", false],
    ["0.1.2", "0.1.2", false],
    ["0.1.10", "0.1.9", true],
    ["1.0", "0.9.9", true],
    ["0.1", "0.1.0", false],
    ["0.1.2.9", "0.1.2", false], // a fourth part does not count
    ["0.1.2", "0.1.2.9", false],
    ["0.1.3", "", true], // "" is 0.0.0
    ["", "0.0.0", false],
    ["0.1.x", "0.1.2", false],
    ["0.1.2", "0.1.x", false],
    ["0.2.0", "0.1.x", true], // decided before the bad part
    ["0.1.3-beta", "0.1.2", false],
  ])("%s newer than %s: %s", (a, b, want) => {
    expect(versionNewer(a, b)).toBe(want);
  });
});

const entry = (version: string, en: string[], tr: string[] = ["tr " + version]) => ({ version, date: "2025-03-10", en, tr });
const CHANGELOG = [
  entry("0.1.3", ["Not yet"]),
  entry("0.1.2", ["Faster start", "Fewer wake-ups"]),
  entry("0.1.1", ["Lyrics offsets"]),
  entry("0.1.0", ["First release"]),
];

let fake: FakeShell;
const shownView = () => document.querySelector(".island")!.getAttribute("data-view");

function start(handlers: FakeShell["handlers"] = {}) {
  fake = installFakeShell(window, {
    handlers: { get_changelog: () => CHANGELOG, restart_to_update: () => null, check_update: () => null, ...handlers },
  });
  return render(<BarApp />);
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(
    () => ({ x: 0, y: 0, width: 0, height: 0, top: 0, left: 0, right: 0, bottom: 0 }) as DOMRect,
  );
});
afterEach(() => {
  delete window.__TAVREL_IPC__;
});

describe("What's new", () => {
  it("shows nothing on a fresh install and stores the running version as seen", async () => {
    start();
    await settle();
    expect(shownView()).toBe("idle");
    expect(JSON.parse(localStorage.getItem(SEEN_VERSION_KEY)!)).toBe("0.1.2");
    expect(fake.callsOf("get_changelog")).toHaveLength(0);
  });

  it("shows the notes since the seen version once, up to the running one", async () => {
    localStorage.setItem(SEEN_VERSION_KEY, JSON.stringify("0.1.0"));
    const first = start();
    await settle();
    expect(shownView()).toBe("whats-new");
    expect(screen.getByText("What's new")).toBeTruthy();
    expect(screen.getByText("Tavrel v0.1.2")).toBeTruthy();
    expect(screen.getByText("v0.1.2")).toBeTruthy();
    expect(screen.getByText("v0.1.1")).toBeTruthy();
    expect(screen.getByText("Faster start")).toBeTruthy();
    expect(screen.queryByText("Not yet")).toBeNull();
    expect(screen.queryByText("First release")).toBeNull();

    fireEvent.click(screen.getByText("Got it"));
    expect(shownView()).toBe("idle");
    expect(JSON.parse(localStorage.getItem(SEEN_VERSION_KEY)!)).toBe("0.1.2");
    first.unmount();
    delete window.__TAVREL_IPC__;

    // The next start has nothing new.
    start();
    await settle();
    expect(shownView()).toBe("idle");
  });

  it("labels entries only when there are several, and follows the page language", async () => {
    localStorage.setItem(SEEN_VERSION_KEY, JSON.stringify("0.1.1"));
    fake = installFakeShell(window, {
      settings: { general: { language: "tr" } },
      handlers: { get_changelog: () => CHANGELOG },
    });
    render(<BarApp />);
    await settle();
    expect(screen.getByText("Yenilikler")).toBeTruthy();
    expect(screen.getByText("tr 0.1.2")).toBeTruthy();
    expect(screen.queryByText("v0.1.2")).toBeNull();
    expect(screen.getByText("Tamam")).toBeTruthy();
  });

  it.each([
    ["a rejected changelog", () => Promise.reject("unreadable")],
    ["a changelog that is not a list", () => ({ version: "0.1.2" })],
    ["entries without a version", () => [{ en: ["x"] }, null, 7]],
  ])("shows no card for %s", async (_name, get_changelog) => {
    localStorage.setItem(SEEN_VERSION_KEY, JSON.stringify("0.1.0"));
    start({ get_changelog });
    await settle();
    expect(shownView()).toBe("idle");
  });
});

describe("Update ready", () => {
  const ready = { state: "ready", version: "0.1.3", progress: null, error: null };

  it("appears on a ready status, restarts or hides until the page starts again", async () => {
    localStorage.setItem(SEEN_VERSION_KEY, JSON.stringify("0.1.2"));
    start();
    await settle();
    act(() => fake.fire("update-status", { state: "downloading", version: "0.1.3", progress: 0.5, error: null }));
    expect(shownView()).toBe("idle");
    act(() => fake.fire("update-status", ready));
    expect(shownView()).toBe("update-ready");
    expect(screen.getByText("Update ready · v0.1.3")).toBeTruthy();

    fireEvent.click(screen.getByText("Restart"));
    await settle();
    expect(fake.callsOf("restart_to_update")).toHaveLength(1);
    expect(fake.callsOf("set_hit_region").length).toBeGreaterThan(0);

    // The click stays inside the note: no panel.
    expect(shownView()).toBe("update-ready");
    fireEvent.click(screen.getByTitle("Later"));
    expect(shownView()).toBe("idle");
    act(() => fake.fire("update-status", ready));
    expect(shownView()).toBe("idle");
  });

  it("waits for the panel to close", async () => {
    localStorage.setItem(SEEN_VERSION_KEY, JSON.stringify("0.1.2"));
    start();
    await settle();
    fireEvent.click(document.querySelector(".island")!);
    expect(shownView()).toBe("panel");
    act(() => fake.fire("update-status", ready));
    expect(shownView()).toBe("panel");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(shownView()).toBe("update-ready");
  });
});

function CheckProbe() {
  const { status, check } = useUpdateStatusStore();
  return (
    <button type="button" onClick={check}>
      {JSON.stringify(status)}
    </button>
  );
}

describe("UpdateStatusStore", () => {
  it("turns a rejected check into the error state and follows events", async () => {
    fake = installFakeShell(window, { handlers: { check_update: () => Promise.reject("busy") } });
    render(<CheckProbe />);
    await settle();
    expect(screen.getByRole("button").textContent).toBe('{"state":"idle"}');
    fireEvent.click(screen.getByRole("button"));
    expect(screen.getByRole("button").textContent).toBe('{"state":"checking"}');
    await settle();
    expect(screen.getByRole("button").textContent).toBe('{"state":"error","error":"busy"}');
    act(() => fake.fire("update-status", { state: "latest", version: null, progress: null, error: null }));
    expect(JSON.parse(screen.getByRole("button").textContent!).state).toBe("latest");
  });
});
