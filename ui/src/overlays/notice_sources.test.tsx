import { act, render } from "@testing-library/react";
import { isValidElement, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BarApp } from "../bar/bar_app";
import type { DiscordChannel, DiscordMember } from "../discord/discord_store";
import { setLanguage } from "../lang";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { settle } from "../test/util";
import { emptyNotices, pushNotice } from "./notice_queue";
import {
  callStyle,
  discordNotice,
  ringingNotice,
  voiceChanges,
  windowsNotice,
  type VoiceSnapshot,
  type WindowsNotification,
} from "./notice_sources";

const iconOf = (n: { icon: unknown }) => {
  const el = n.icon as ReactElement<{ src?: string; size?: number; fit?: string; brand?: string }>;
  if (!isValidElement(el)) return "none";
  if (el.props.src !== undefined) return `img ${el.props.size} ${el.props.fit} ${el.props.src}`;
  if (el.props.brand) return `glyph ${el.props.brand}`;
  return typeof el.type === "function" ? el.type.name : String(el.type);
};

afterEach(() => setLanguage("en"));

describe("the call rule", () => {
  it.each([
    ["Ada", "is calling you", true],
    ["CALLING", "", true],
    ["Incoming", "call", true], // the title, a blank and the body
    ["Ayşe", "seni arıyor", true],
    ["ARAMA", "", true],
    ["param", "", true], // "aram" inside a word counts too
    ["Ada", "see you at the call centre", false],
    ["Ada", "hello", false],
  ])("%s | %s → call %s", (title, body, call) => {
    expect(callStyle(title, body)).toEqual(call ? { accent: "#30d158", durationMs: 12000 } : { durationMs: 5000 });
  });
});

describe("windowsNotice", () => {
  const base: WindowsNotification = { app: "Mail", title: "Ada", body: "hello", iconUrl: null };
  it.each([
    ["its own icon at 22 px, contained", { iconUrl: "data:image/png;base64,AAAA" }, "img 22 contain data:image/png;base64,AAAA"],
    ["the Discord glyph for a Discord app", { app: "Discord PTB" }, "glyph discord"],
    ["a bell otherwise", {}, "BellIcon"],
    ["an address that is no image data is not loaded", { iconUrl: "https://example.com/x.png" }, "BellIcon"],
    ["nor a script", { iconUrl: "javascript:alert(1)", app: "discord" }, "glyph discord"],
  ])("%s", (_, change, icon) => {
    expect(iconOf(windowsNotice({ ...base, ...change }))).toBe(icon);
  });

  it("takes the body as subtitle, else the app, and the call rule for colour and time", () => {
    expect(windowsNotice(base)).toMatchObject({ title: "Ada", subtitle: "hello", durationMs: 5000 });
    expect(windowsNotice({ ...base, body: "" })).toMatchObject({ title: "Ada", subtitle: "Mail" });
    expect(windowsNotice({ ...base, body: "Calling…" })).toMatchObject({ accent: "#30d158", durationMs: 12000 });
  });

  it("merges identical notifications 5 s apart and keeps them 9 s apart", () => {
    for (const [gap, count] of [[5000, 1], [9000, 2]]) {
      let s = pushNotice(emptyNotices(), windowsNotice(base), 0);
      s = pushNotice(s, windowsNotice(base), gap);
      expect(s.items).toHaveLength(count);
    }
  });
});

describe("discordNotice and the ringing call", () => {
  it("falls back to Discord for the title and the glyph for the icon", () => {
    const n = discordNotice({ title: "", body: "", iconUrl: "", channelId: "" });
    expect(n).toMatchObject({ title: "Discord", subtitle: undefined, durationMs: 5000 });
    expect(iconOf(n)).toBe("glyph discord");
    const avatar = discordNotice({ title: "Bo", body: "Bo is calling", iconUrl: "https://cdn.example/a.png", channelId: "1" });
    expect(iconOf(avatar)).toBe("img 32 cover https://cdn.example/a.png");
    expect(avatar).toMatchObject({ subtitle: "Bo is calling", accent: "#30d158", durationMs: 12000 });
    expect(iconOf(discordNotice({ title: "Bo", body: "", iconUrl: "http://plain.example/a.png", channelId: "" }))).toBe("glyph discord");
  });

  it("rings only for true and only outside a voice channel, in both languages", () => {
    expect(ringingNotice(false, false)).toBeNull();
    expect(ringingNotice("true", false)).toBeNull();
    expect(ringingNotice(true, true)).toBeNull();
    expect(ringingNotice(true, false)).toMatchObject({
      title: "Incoming Discord call",
      subtitle: "Switch to Discord to answer",
      accent: "#30d158",
      durationMs: 12000,
    });
    setLanguage("tr");
    expect(ringingNotice(true, false)).toMatchObject({ title: "Discord'dan arama geliyor", subtitle: "Açmak için Discord'a geç" });
  });
});

const member = (id: string, extra: Partial<DiscordMember> = {}): DiscordMember => ({
  id,
  name: `M${id}`,
  avatarUrl: "",
  speaking: false,
  muted: false,
  deafened: false,
  isSelf: false,
  ...extra,
});
const channel = (id: string, ids: string[], self = "0"): DiscordChannel => ({
  id,
  name: `Room ${id}`,
  guildName: "G",
  members: ids.map((m) => member(m, { isSelf: m === self })),
});

describe("voiceChanges", () => {
  // Feeds channel states one after another; answers the titles of each step's notices.
  const run = (steps: [DiscordChannel | null, boolean?][]) => {
    let seen: VoiceSnapshot | null = null;
    return steps.map(([c, on = true]) => {
      const { next, notices } = voiceChanges(seen, c, on);
      seen = next;
      return notices.map((n) => `${n.title} @${n.subtitle} ${n.durationMs}`);
    });
  };

  it("says nothing on a first sight, then announces a sixth who joins and one who leaves", () => {
    expect(run([[channel("a", ["0", "1", "2", "3", "4"])], [channel("a", ["0", "1", "2", "3", "4", "5"])], [channel("a", ["0", "2", "3", "4", "5"])]])).toEqual([
      [],
      ["M5 joined @Room a 3000"],
      ["M1 left @Room a 3000"],
    ]);
  });

  it("only records a change of channel, leaving one, and what happens while voice notices are off", () => {
    expect(
      run([
        [channel("a", ["0", "1"])],
        [channel("b", ["0", "7", "8"])], // moved: no notice for who is there
        [null], // left
        [channel("b", ["0", "7"])], // back: a first sight again
        [channel("b", ["0", "7", "9"]), false], // off: recorded only
        [channel("b", ["0", "7", "9"])], // on again: nothing replayed
        [channel("b", ["0", "9", "6"])],
      ]),
    ).toEqual([[], [], [], [], [], [], ["M6 joined @Room b 3000", "M7 left @Room b 3000"]]);
  });

  it("never announces the user, who is the self member of the current list", () => {
    expect(run([[channel("a", ["1", "2"], "9")], [channel("a", ["1", "2", "9"], "9")], [channel("a", ["2", "9"], "2")]])).toEqual([
      [],
      [],
      ["M1 left @Room a 3000"],
    ]);
  });

  it("speaks Turkish when the page does", () => {
    setLanguage("tr");
    expect(run([[channel("a", ["0"])], [channel("a", ["0", "1"])], [channel("a", ["0"])]])).toEqual([[], ["M1 katıldı @Room a 3000"], ["M1 ayrıldı @Room a 3000"]]);
  });
});

describe("the notice sources in the bar", () => {
  let fake: FakeShell;
  const discordState = (c: DiscordChannel | null) => ({ status: "connected", error: null, channel: c, selfMute: false, selfDeaf: false, canControl: true });
  // A notice that has just left stays in the page while it fades out: the current one is the
  // one in the island's current view.
  const current = () => {
    const key = document.querySelector(".island")?.getAttribute("data-view");
    const all = [...document.querySelectorAll(".island-content")];
    return key?.startsWith("notice-") ? all[all.length - 1] : undefined;
  };
  const noticeTitle = () => current()?.querySelector(".notice-title")?.textContent ?? null;
  const noticeSubtitle = () => current()?.querySelector(".notice-subtitle")?.textContent ?? null;

  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ x: 0, y: 0, width: 10, height: 10, top: 0, left: 0, right: 10, bottom: 10 } as DOMRect);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.__TAVREL_IPC__;
  });

  it("shows a desktop toast with its icon while the switch is on", async () => {
    fake = installFakeShell(window, { settings: { notifications: { windows: false } } });
    render(<BarApp />);
    await settle();
    const toast = { app: "Mail", title: "Ada", body: "hello", iconUrl: "data:image/png;base64,AAAA" };
    act(() => fake.fire("windows-notification", toast));
    expect(noticeTitle()).toBeNull();

    act(() => fake.fire("settings-changed", { notifications: { windows: true } }));
    await settle();
    act(() => fake.fire("windows-notification", toast));
    expect(noticeTitle()).toBe("Ada");
    expect(noticeSubtitle()).toBe("hello");
    expect(document.querySelector(".notice-image")?.getAttribute("src")).toBe(toast.iconUrl);
    // Wrongly typed and empty payloads are dropped or read as empty texts.
    act(() => {
      fake.fire("windows-notification", "nonsense");
      fake.fire("windows-notification", null);
      fake.fire("windows-notification", { title: 7 });
    });
    expect(noticeTitle()).toBe("Ada");
  });

  it("announces joins in the user's channel and rings only outside one, behind the Discord switches", async () => {
    fake = installFakeShell(window, {
      settings: { modules: { discord: true } },
      handlers: { get_discord: () => discordState(channel("a", ["0", "1"])) },
    });
    render(<BarApp />);
    await settle();
    act(() => fake.fire("discord", discordState(channel("a", ["0", "1", "2"]))));
    expect(noticeTitle()).toBe("M2 joined");
    expect(noticeSubtitle()).toBe("Room a");

    act(() => fake.fire("discord-ringing", true)); // in a channel: no call notice
    act(() => fake.fire("discord", discordState(null)));
    act(() => fake.fire("discord-notification", { title: "Bo", body: "hi there", iconUrl: "", channelId: "3" }));
    act(() => fake.fire("discord-ringing", true));
    const titles: string[] = [];
    for (let i = 0; i < 3 && noticeTitle(); i++) {
      titles.push(noticeTitle()!);
      act(() => (document.querySelector(".island") as HTMLElement).click());
    }
    expect(titles).toEqual(["M2 joined", "Bo", "Incoming Discord call"]);

    // A member renamed meanwhile leaves under the new name; speaking marks alone say nothing.
    const renamed = channel("a", ["0", "1", "2"]);
    renamed.members[1] = { ...renamed.members[1], name: "Bob", speaking: true };
    act(() => fake.fire("discord", discordState(channel("a", ["0", "1", "2"]))));
    act(() => fake.fire("discord", discordState(renamed)));
    expect(noticeTitle()).toBeNull();
    act(() => fake.fire("discord", discordState(channel("a", ["0", "2"]))));
    expect(noticeTitle()).toBe("Bob left");
    act(() => (document.querySelector(".island") as HTMLElement).click());

    act(() => fake.fire("settings-changed", { modules: { discord: false } }));
    await settle();
    act(() => fake.fire("discord-notification", { title: "Off", body: "", iconUrl: "", channelId: "" }));
    expect(noticeTitle()).toBeNull();
  });
});
