// The Discord worker end to end: tavrel-host in App mode with the tests' fake Discord client on
// the runtime folder's socket. Each status of the connection reaches the page as a "discord"
// event and get_discord answers the same; a voice channel scripted on the fake shows with its
// members, the page's voice commands reach the fake, and its notifications reach the page.

import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { FakeDiscord } from "../fake_discord.mjs";
import { closeAll, openPage, pageRequest, startHost, until } from "../harness.mjs";

let discord;
after(async () => {
  await discord?.stop();
  await closeAll();
});

const STREAMKIT = "207646673902501888";

test("the connection's statuses, a voice channel and its commands, as the page sees them", async () => {
  const root = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
  const appDir = join(root, "config", "com.halvo.tavrel");
  await mkdir(appDir, { recursive: true });
  // A token saved in plain form earlier: read as it stands.
  await writeFile(
    join(appDir, "discord_token.json"),
    JSON.stringify({ client_id: STREAMKIT, access_token: "saved", refresh_token: "", expires_at: 4102444800 }),
  );
  const host = await startHost({ installed: true, root });
  await openPage(host);
  const listen = await pageRequest(host, "shell:listen", { event: "discord" });
  const notices = await pageRequest(host, "shell:listen", { event: "discord-notification" });
  const states = () =>
    host.messages().filter((m) => m.kind === "event" && m.event === "discord" && m.id === listen.value).map((m) => m.payload);
  const reached = async (want) => {
    try {
      const line = await host.waitFor(
        (l) => l.kind === "page" && l.message.event === "discord" && l.message.id === listen.value && want(l.message.payload),
        15000,
      );
      return line.message.payload;
    } catch (e) {
      throw new Error(`${e.message}\nstates so far: ${JSON.stringify(states())}`);
    }
  };
  const settled = async (state) => {
    const got = await pageRequest(host, "get_discord");
    assert.deepEqual(got.value, state);
  };
  const bare = (status, error = null) => ({ status, error, channel: null, selfMute: false, selfDeaf: false, canControl: false });
  const settings = (discordOn, extra = {}) =>
    pageRequest(host, "set_settings", { value: { modules: { discord: discordOn }, ...extra } });

  // The module is off until the settings turn it on. The first pass may have told it before the
  // page listened, which is why the page asks.
  await until(async () => (await pageRequest(host, "get_discord")).value, (v) => v.status === "off", "the first pass");
  await settled(bare("off"));
  await settings(true);
  await settled(await reached((s) => s.status === "no_client"));
  assert.deepEqual(states().at(-1), bare("no_client"));

  // Discord starts; the saved token is refused, so the user is asked, and refuses.
  discord = await FakeDiscord.start(join(root, "run", "discord-ipc-0"));
  await discord.send({ op: "refuse", cmd: "AUTHENTICATE", message: "Invalid token" });
  await discord.send({ op: "hold", cmd: "AUTHORIZE" });
  await settled(await reached((s) => s.status === "authorizing"));
  const authorize = await discord.command("AUTHORIZE");
  assert.deepEqual(authorize.args, { client_id: STREAMKIT, scopes: ["rpc", "messages.read", "rpc.notifications.read"] });
  await discord.send({ op: "refuse", cmd: "AUTHORIZE", message: "User denied" });
  await discord.send({ op: "release", cmd: "AUTHORIZE" });
  await settled(await reached((s) => s.status === "error"));
  assert.deepEqual(states().at(-1), bare("error", "AUTHORIZE: User denied"));

  // Next pass the token is accepted: connected, in the fake's channel.
  await discord.send({ op: "reset", cmd: "AUTHENTICATE" });
  const connected = await reached((s) => s.status === "connected");
  assert.deepEqual(connected, {
    status: "connected",
    error: null,
    channel: {
      id: "555",
      name: "General",
      guildName: "Test Guild",
      members: [
        { id: "100", name: "Tester", avatarUrl: "https://cdn.discordapp.com/avatars/100/a_1b2c.png?size=64", speaking: false, muted: false, deafened: false, isSelf: true },
        { id: "46137344", name: "Friend", avatarUrl: "https://cdn.discordapp.com/embed/avatars/5.png", speaking: false, muted: true, deafened: false, isSelf: false },
      ],
    },
    selfMute: false,
    selfDeaf: false,
    canControl: true,
  });
  await settled(connected);

  // Someone joins and speaks.
  await discord.send({ op: "push", evt: "VOICE_STATE_CREATE", data: { nick: "", user: { id: "7", username: "newcomer" }, voice_state: {} } });
  await discord.send({ op: "push", evt: "SPEAKING_START", data: { user_id: "7" } });
  const joined = await reached((s) => s.channel?.members.length === 3 && s.channel.members[2].speaking);
  assert.deepEqual(joined.channel.members[2], {
    id: "7", name: "newcomer", avatarUrl: "https://cdn.discordapp.com/embed/avatars/0.png", speaking: true, muted: false, deafened: false, isSelf: false,
  });

  // A peer that invents members by the thousand: the channel stops at 500, the page keeps
  // getting the state, and a command still gets through at once.
  await discord.send({ op: "flood", count: 5000 });
  const flooded = await reached((s) => s.channel?.members.length === 500);
  assert.deepEqual(flooded.channel.members.slice(0, 4).map((m) => m.id), ["100", "46137344", "7", "flood-1"]);
  assert.equal(flooded.channel.members.at(-1).id, "flood-497");
  const members = async () => (await pageRequest(host, "get_discord")).value.channel?.members.map((m) => m.id);
  for (let i = 1; i <= 497; ++i) await discord.send({ op: "push", evt: "VOICE_STATE_DELETE", data: { user_id: `flood-${i}` } });
  await until(members, (ids) => ids?.length === 3, "the invented members gone");
  assert.deepEqual(await members(), ["100", "46137344", "7"]);

  // The page's commands reach Discord; the state follows Discord's own events.
  assert.equal((await pageRequest(host, "discord_command", { action: "mute" })).value, null);
  assert.deepEqual((await discord.command("SET_VOICE_SETTINGS")).args, { mute: true });
  await reached((s) => s.selfMute === true);
  await pageRequest(host, "discord_command", { action: "deaf" });
  assert.deepEqual((await discord.command("SET_VOICE_SETTINGS", (b) => "deaf" in b.args)).args, { deaf: true });
  await reached((s) => s.selfDeaf === true);
  await pageRequest(host, "discord_command", { action: "Leave" }); // not a command: nothing sent
  await pageRequest(host, "discord_command", { action: "leave" });
  assert.deepEqual((await discord.command("SELECT_VOICE_CHANNEL")).args, { channel_id: null, force: true });
  const left = await reached((s) => s.status === "connected" && s.channel === null);
  await settled(left);
  assert.equal(discord.commands().filter((c) => c.cmd === "SELECT_VOICE_CHANNEL").length, 1);

  // A notification goes straight to the page.
  await discord.send({ op: "push", evt: "NOTIFICATION_CREATE", data: { title: "Ann", body: "hi", channel_id: "9", icon_url: "https://cdn.discordapp.com/i.png" } });
  const notice = await host.waitFor((l) => l.kind === "page" && l.message.event === "discord-notification" && l.message.id === notices.value);
  assert.deepEqual(notice.message.payload, { body: "hi", channelId: "9", iconUrl: "https://cdn.discordapp.com/i.png", title: "Ann" });

  // The user's own app without its credentials: the session ends and setup is needed.
  await settings(true, { discord: { mode: "custom", clientId: " ", clientSecret: "s" } });
  await settled(await reached((s) => s.status === "needs_setup"));
  assert.deepEqual(states().at(-1), bare("needs_setup"));
  await host.stop();
});

test("a Discord sound that goes on rings at the page, and silence ends it", async () => {
  const host = await startHost({ installed: true });
  await openPage(host);
  const listen = await pageRequest(host, "shell:listen", { event: "discord-ringing" });
  const ringing = (value) =>
    host.waitFor((l) => l.kind === "page" && l.message.event === "discord-ringing" && l.message.id === listen.value && l.message.payload === value);
  await pageRequest(host, "set_settings", { value: { modules: { discord: true } } });
  // Taken before the sound starts, so a slow answer of the control cannot shorten it.
  const started = Date.now();
  await host.control("audio-sessions", { sessions: [{ name: "Discord", peak: 0.4 }, { name: "MyDiscord.exe", peak: 1 }] });
  await ringing(true);
  assert.ok(Date.now() - started >= 2000, `rang after ${Date.now() - started} ms`);
  await host.control("audio-sessions", { sessions: [{ name: "Discord", peak: 0.01 }] });
  await ringing(false);
  const bad = await host.control("audio-sessions", { sessions: [{ name: 5 }] }).catch((e) => e.message);
  assert.equal(bad, "name must be a text or null");
  // Odd values in the control line are read, not thrown on: a peak beyond the float's range
  // and a flag that is not a boolean (which counts as off).
  const odd = await host.control("audio-sessions", { sessions: [{ name: "Discord", peak: 1e300 }], failManagers: "yes" });
  assert.equal(odd, null);
  const rings = () => host.lines.filter((l) => l.kind === "page" && l.message.event === "discord-ringing" && l.message.id === listen.value && l.message.payload === true).length;
  await until(async () => rings(), (n) => n === 2, "ringing again at full level", 10000);
  await host.stop();
});
