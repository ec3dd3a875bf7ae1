import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../lang";
import { ListRow } from "../theme/list_row";
import type { ActivityRow } from "./activity";
import { claudeRow, discordRow, steamRow, timerRow } from "./kind_rows";

afterEach(() => setLanguage("en"));

const texts = (row: ActivityRow) => [row.title, row.subtitle];
const discord = { channel: "Lobby", members: 3, talking: false, canControl: false, selfMuted: false, mute: () => {} };
const timer = { label: "Pomodoro", countdown: "24:59", running: true, progress: 0.1, colour: "var(--orange)", onBreak: false, toggle: () => {} };

describe("activity rows", () => {
  it.each<[string, string, () => ActivityRow, unknown[]]>([
    ["claude working", "en", () => claudeRow({ status: "working", project: "tavrel", elapsed: "3m" }), ["Claude · tavrel", "Working · 3m"]],
    ["claude working", "tr", () => claudeRow({ status: "working", project: "tavrel", elapsed: "3dk" }), ["Claude · tavrel", "Çalışıyor · 3dk"]],
    ["claude waiting", "en", () => claudeRow({ status: "waiting", project: "p", elapsed: "" }), ["Claude · p", "Needs approval"]],
    ["claude waiting", "tr", () => claudeRow({ status: "waiting", project: "p", elapsed: "" }), ["Claude · p", "Onay bekliyor"]],
    ["claude done", "en", () => claudeRow({ status: "done", project: "p", elapsed: "" }), ["Claude · p", "Done"]],
    ["claude done", "tr", () => claudeRow({ status: "done", project: "p", elapsed: "" }), ["Claude · p", "Bitti"]],
    ["discord", "en", () => discordRow(discord), ["Lobby", "3 people"]],
    ["discord talking", "en", () => discordRow({ ...discord, talking: true }), ["Lobby", "3 people · talking"]],
    ["discord talking", "tr", () => discordRow({ ...discord, talking: true }), ["Lobby", "3 kişi · konuşuluyor"]],
    ["steam", "en", () => steamRow({ name: "Game", done: false, progress: 0.426, downloaded: "1.2 GB", total: "4 GB" }), ["Game", "43% · 1.2 GB / 4 GB"]],
    ["steam", "tr", () => steamRow({ name: "Game", done: false, progress: 0.426, downloaded: "1,2 GB", total: "4 GB" }), ["Game", "%43 · 1,2 GB / 4 GB"]],
    ["steam done", "en", () => steamRow({ name: "Game", done: true, progress: 1, downloaded: "", total: "" }), ["Game", "Done"]],
    ["steam done", "tr", () => steamRow({ name: "Game", done: true, progress: 1, downloaded: "", total: "" }), ["Game", "Tamamlandı"]],
    ["timer running", "en", () => timerRow(timer), ["Pomodoro · 24:59", "Running"]],
    ["timer running", "tr", () => timerRow(timer), ["Pomodoro · 24:59", "Çalışıyor"]],
    ["timer paused", "en", () => timerRow({ ...timer, running: false }), ["Pomodoro · 24:59", "Paused"]],
    ["timer paused", "tr", () => timerRow({ ...timer, running: false }), ["Pomodoro · 24:59", "Duraklatıldı"]],
  ])("%s in %s", (_name, lang, make, expected) => {
    setLanguage(lang);
    expect(texts(make())).toEqual(expected);
  });

  it("offers the mute button only when the voice state can be changed, red while muted", () => {
    expect(discordRow(discord).controls).toBeUndefined();
    const mute = vi.fn();
    render(<ListRow {...discordRow({ ...discord, canControl: true, selfMuted: true, mute })} />);
    const button = screen.getByTitle("Mute");
    expect(button.className).toContain("red");
    fireEvent.click(button);
    expect(mute).toHaveBeenCalledTimes(1);
  });

  it.each([
    [false, "orange"],
    [true, "green"],
  ])("colours the timer button for a break %s in %s", (onBreak, colour) => {
    const toggle = vi.fn();
    render(<ListRow {...timerRow({ ...timer, onBreak, toggle })} />);
    const button = document.querySelector('[data-action="toggle"]')!;
    expect(button.className).toContain(colour);
    fireEvent.click(button);
    expect(toggle).toHaveBeenCalledTimes(1);
  });
});
