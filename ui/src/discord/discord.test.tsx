import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLanguage } from "../lang";
import { installFakeShell, type FakeShell } from "../test/fake_shell";
import { settle } from "../test/util";
import { ListRow } from "../theme/list_row";
import { discordSource } from "./discord_activity";
import { useDiscordStore, type DiscordStore } from "./discord_store";
import { DiscordCompact, DiscordDetail, speakingRing } from "./discord_views";
import { discordStateFrom, initialDiscordState, type DiscordMember, type DiscordState } from "./model";

let fake: FakeShell;
afterEach(() => {
  setLanguage("en");
  delete window.__TAVREL_IPC__;
});

const member = (id: string, over: Partial<DiscordMember> = {}): DiscordMember => ({
  id,
  name: `User ${id}`,
  avatarUrl: `https://cdn.discordapp.com/embed/avatars/${Number(id) % 6}.png`,
  speaking: false,
  muted: false,
  deafened: false,
  isSelf: false,
  ...over,
});

const connected = (over: Partial<DiscordState> = {}, members = [member("1", { isSelf: true }), member("2")]): DiscordState => ({
  status: "connected",
  error: null,
  channel: { id: "555", name: "General", guildName: "Test Guild", members },
  selfMute: false,
  selfDeaf: false,
  canControl: true,
  ...over,
});

describe("discord payloads", () => {
  it("take a reported state as it is", () => {
    expect(discordStateFrom(connected())).toEqual(connected());
    expect(discordStateFrom({ ...connected(), status: "error", error: "AUTHORIZE: User denied", channel: null })).toEqual({
      ...connected(),
      status: "error",
      error: "AUTHORIZE: User denied",
      channel: null,
    });
  });

  it("ignore what is no state and read wrongly typed fields as empty", () => {
    for (const raw of [null, undefined, 7, "connected", [connected()]]) expect(discordStateFrom(raw)).toBeNull();
    expect(
      discordStateFrom({ status: "dancing", error: 5, channel: "General", selfMute: "true", selfDeaf: 1, canControl: null }),
    ).toEqual({ status: "", error: null, channel: null, selfMute: false, selfDeaf: false, canControl: false });
    const odd = discordStateFrom({
      status: "connected",
      channel: {
        id: 555,
        name: ["General"],
        guildName: 3,
        members: [
          null,
          "Friend",
          { id: "9", name: { text: "x" }, avatarUrl: "javascript:alert(1)", speaking: "yes", isSelf: true },
          { id: "10", name: "Data", avatarUrl: "data:image/png;base64,AAAA" },
          { id: "11", name: "Plain", avatarUrl: "http://cdn.example/a.png" },
        ],
      },
    });
    expect(odd?.channel).toEqual({
      id: "",
      name: "",
      guildName: null,
      members: [
        { id: "9", name: "", avatarUrl: "", speaking: false, muted: false, deafened: false, isSelf: true },
        { id: "10", name: "Data", avatarUrl: "data:image/png;base64,AAAA", speaking: false, muted: false, deafened: false, isSelf: false },
        { id: "11", name: "Plain", avatarUrl: "", speaking: false, muted: false, deafened: false, isSelf: false },
      ],
    });
    expect(discordStateFrom({ status: "connected", channel: { members: { length: 3 } } })?.channel?.members).toEqual([]);
    let deep: unknown = [];
    for (let i = 0; i < 100_000; i++) deep = [deep];
    expect(discordStateFrom({ status: "connected", channel: { name: deep, members: deep } })?.channel).toEqual({ id: "", name: "", guildName: null, members: [] });
  });
});

describe("DiscordStore", () => {
  beforeEach(() => {
    fake = installFakeShell(window, { handlers: { get_discord: () => connected(), discord_command: () => null } });
  });

  const mount = async () => {
    const hook = renderHook(() => useDiscordStore());
    await settle();
    return hook;
  };

  it("takes the get_discord reply, then every report; speaking shows in the row", async () => {
    const { result } = await mount();
    expect(fake.callsOf("get_discord")).toHaveLength(1);
    expect(result.current.state).toEqual(connected());

    act(() => fake.fire("discord", connected({}, [member("1", { isSelf: true }), member("2", { speaking: true })])));
    const row = () => discordSource(result.current)!.views().row;
    expect(row().subtitle).toBe("2 people · talking");
    act(() => fake.fire("discord", connected()));
    expect(row().subtitle).toBe("2 people");

    // A report that is no state changes nothing; leaving takes the activity away.
    act(() => fake.fire("discord", "garbage"));
    act(() => fake.fire("discord", { status: 1 }));
    expect(result.current.state.status).toBe("");
    act(() => fake.fire("discord", connected({ channel: null })));
    expect(discordSource(result.current)).toBeNull();
  });

  it("drops a reply that comes after a report, and keeps the start state when the request fails", async () => {
    let answer!: (v: unknown) => void;
    fake.handlers.get_discord = () => new Promise((ok) => (answer = ok));
    const { result } = await mount();
    expect(result.current.state).toEqual(initialDiscordState);
    act(() => fake.fire("discord", { ...connected(), status: "authorizing", channel: null }));
    answer(connected());
    await settle();
    expect(result.current.state.status).toBe("authorizing");

    fake.handlers.get_discord = () => Promise.reject("state not managed");
    const second = renderHook(() => useDiscordStore());
    await settle();
    expect(second.result.current.state).toEqual(initialDiscordState);
  });

  it("sends each button's action and changes nothing until the state is reported", async () => {
    const { result } = await mount();
    render(<DiscordDetailOf store={result.current} />);
    const clicked: string[] = [];
    document.body.addEventListener("click", () => clicked.push("island"));
    for (const label of ["Mute", "Deafen", "Leave"]) fireEvent.click(screen.getByRole("button", { name: label }));
    expect(fake.callsOf("discord_command").map((c) => c.args)).toEqual([{ action: "mute" }, { action: "deaf" }, { action: "leave" }]);
    expect(clicked).toEqual([]);
    expect(result.current.state.selfMute).toBe(false);

    // The row's mute control, and a rejected command, which is ignored.
    fake.handlers.discord_command = () => Promise.reject("closed");
    const row = discordSource(result.current)!.views().row;
    const { container } = render(<ListRow {...row} />);
    fireEvent.click(container.querySelector(".activity-row-btn")!);
    await settle();
    expect(fake.callsOf("discord_command").at(-1)!.args).toEqual({ action: "mute" });
  });
});

function DiscordDetailOf({ store }: { store: DiscordStore }) {
  return <>{discordSource(store)!.views().detail}</>;
}

describe("Discord views", () => {
  const detail = (state: DiscordState) =>
    render(
      <DiscordDetail channel={state.channel!} selfMute={state.selfMute} selfDeaf={state.selfDeaf} canControl={state.canControl} command={() => {}} />,
    );

  it("shows four avatars in the bar and counts the rest", () => {
    const six = ["1", "2", "3", "4", "5", "6"].map((id) => member(id));
    const { container } = render(<DiscordCompact channel={connected({}, six).channel!} selfMute />);
    expect(container.querySelectorAll(".member-avatar")).toHaveLength(4);
    expect(container.querySelector(".discord-compact-more")!.textContent).toBe("+2");
    expect(container.querySelector(".discord-self-muted")).not.toBeNull();
    const { container: four } = render(<DiscordCompact channel={connected({}, six.slice(0, 4)).channel!} selfMute={false} />);
    expect(four.querySelector(".discord-compact-more")).toBeNull();
    expect(four.querySelector(".discord-self-muted")).toBeNull();
  });

  it("rings whoever speaks and badges the muted and deafened", () => {
    const members = [member("1", { speaking: true }), member("2", { muted: true }), member("3", { deafened: true, muted: true })];
    const { container } = detail(connected({}, members));
    const avatars = [...container.querySelectorAll<HTMLElement>(".member-avatar")];
    expect(avatars.map((a) => a.style.boxShadow)).toEqual([speakingRing(true), speakingRing(false), speakingRing(false)]);
    expect(speakingRing(true)).toBe("0 0 0 2px #000, 0 0 0 4px #3ba55d");
    expect(avatars.map((a) => a.querySelector(".member-avatar-badge") != null)).toEqual([false, true, true]);
    expect((avatars[2].querySelector(".member-avatar-face") as HTMLElement).style.opacity).toBe("0.45");
    expect(container.querySelector(".discord-member-name.speaking")!.textContent).toBe("User 1");
  });

  it.each<[string, Partial<DiscordState>, string | null, string[]]>([
    ["en", {}, "TEST GUILD", ["Mute", "Deafen", "Leave"]],
    ["en", { selfMute: true, selfDeaf: true }, "TEST GUILD", ["Unmute", "Undeafen", "Leave"]],
    ["tr", { selfMute: true, selfDeaf: true }, "TEST GUILD", ["Mikrofonu aç", "Sesi aç", "Ayrıl"]],
    ["tr", {}, null, ["Sustur", "Sağırlaştır", "Ayrıl"]],
  ])("names the server and buttons in %s for %o", (lang, over, server, labels) => {
    setLanguage(lang);
    const state = connected(over);
    if (server === null) state.channel!.guildName = null;
    const { container } = detail(state);
    expect(container.querySelector(".discord-detail-server")!.textContent).toBe(server ?? "ÖZEL ARAMA");
    expect(container.querySelector(".discord-detail-channel")!.textContent).toBe("🔊 General");
    expect(container.querySelector(".discord-detail-count")!.textContent).toBe(lang === "tr" ? "2 kişi" : "2 people");
    const buttons = [...container.querySelectorAll<HTMLButtonElement>(".discord-btn")];
    expect(buttons.map((b) => b.textContent)).toEqual(labels);
    expect(buttons.map((b) => b.classList.contains("red"))).toEqual([!!over.selfMute, !!over.selfDeaf, true]);
  });

  it("offers no voice controls when Discord refuses them", () => {
    const state = connected({ canControl: false });
    const { container } = detail(state);
    expect(container.querySelector(".discord-btn")).toBeNull();
    const source = discordSource({ state, command: () => {} })!;
    expect(source.views().row.controls).toBeUndefined();
  });

  it("shows the channel only while connected", () => {
    for (const status of ["", "off", "error", "authorizing"] as const) {
      expect(discordSource({ state: connected({ status }), command: () => {} })).toBeNull();
    }
  });
});
