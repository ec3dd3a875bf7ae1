// Notices in Chromium against the real native side: a toast listed on the host's simulated
// desktop travels through the notification mirror as "windows-notification" and shows on the
// island with its icon; access denied at first is granted from the privacy page the settings
// ask for; Discord's voice, notification and ringing events show as joins and calls, in English
// and in Turkish, both as the page's events alone and from the tests' fake Discord client and a
// Discord sound on the simulated sound server through the real Discord worker and ringing
// detector. Screenshots go to e2e/test-results/notices/.

import assert from "node:assert/strict";
import { mkdir, mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { FakeDiscord } from "../fake_discord.mjs";
import { closeAll, openPage, pageRequest, pageSettled, pauseClock, startHost, until } from "../harness.mjs";

const SHOTS = resolve(import.meta.dirname, "../test-results/notices");
// A 16 x 16 orange square.
const ORANGE_PNG =
  "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAAGUlEQVR4nGP438PwnxLMMGrAqAGjBgwXAwDnaIofSGc/YQAAAABJRU5ErkJggg==";

const fakes = [];
before(() => mkdir(SHOTS, { recursive: true }));
after(async () => {
  for (const fake of fakes) await fake.stop();
  await closeAll();
});

// The island in App mode; `token` saves a Discord token the fake client accepts, `clock` puts
// the page's timers on Playwright's clock.
async function startIsland(language, { token = false, clock = false } = {}) {
  const root = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
  const dir = join(root, "config", "com.halvo.tavrel");
  await mkdir(dir, { recursive: true });
  await writeFile(join(dir, "settings.json"), JSON.stringify({ general: { language }, modules: { discord: true } }));
  if (token) {
    await writeFile(
      join(dir, "discord_token.json"),
      JSON.stringify({ client_id: "207646673902501888", access_token: "saved", refresh_token: "", expires_at: 4102444800 }),
    );
  }
  const host = await startHost({ installed: true, root });
  const { page } = await openPage(host, { clock });
  await page.waitForSelector(".island[data-view=idle]");
  return { host, page, root };
}

// The notice in the island's current view (one that has just left may still be fading out).
const currentNotice = (page) =>
  page.evaluate(() => {
    const island = document.querySelector(".island");
    if (!island?.getAttribute("data-view")?.startsWith("notice-")) return null;
    const content = [...island.querySelectorAll(".island-content")].at(-1);
    return {
      title: content?.querySelector(".notice-title")?.textContent ?? null,
      subtitle: content?.querySelector(".notice-subtitle")?.textContent ?? null,
      image: content?.querySelector(".notice-image")?.getAttribute("src") ?? null,
      loaded: content?.querySelector(".notice-image")?.naturalWidth ?? 0,
      accent: content?.querySelector(".notice-title") ? getComputedStyle(content.querySelector(".notice-title")).color : null,
    };
  });

const emit = (host, event, payload) => pageRequest(host, "shell:emit", { event, payload });
const access = async (host) => (await pageRequest(host, "notification_access")).value;

const member = (id, name, isSelf = false) => ({ id, name, avatarUrl: "", speaking: false, muted: false, deafened: false, isSelf });
const discord = (members) => ({
  status: "connected",
  error: null,
  channel: members && { id: "77", name: "Late night", guildName: "Tavrel", members },
  selfMute: false,
  selfDeaf: false,
  canControl: true,
});

test("a toast on the desktop shows on the island with its icon once access is granted", async () => {
  const { host, page } = await startIsland("en");
  await host.control("toast-access", { status: "denied" });
  await until(() => access(host), (a) => a === "denied", "access denied");

  // The person grants access on the privacy page the settings view opens.
  const opened = await pageRequest(host, "open_notification_privacy");
  assert.equal(opened.ok, true);
  assert.deepEqual(await host.control("launches"), ["ms-settings:privacy-notifications"]);
  await until(() => access(host), (a) => a === "allowed", "access allowed");
  assert.match(host.stderr, /\[tavrel\] notifications: access allowed\n/);

  // One read once allowed only seeds; a toast after it is new.
  const seeded = await until(() => host.control("toast-state"), (s) => s.reads >= 1, "a seeding read");
  await host.control("toast", {
    id: 41,
    app: "Mail",
    texts: ["Ada Lovelace", "  ", "The engine runs", "see you at six"],
    logo: { data: ORANGE_PNG, type: "image/png" },
  });
  const shown = await until(() => currentNotice(page), (n) => n?.title === "Ada Lovelace", "the toast's notice");
  assert.equal(shown.subtitle, "The engine runs · see you at six");
  assert.equal(shown.image, `data:image/png;base64,${ORANGE_PNG}`);
  assert.equal(shown.loaded, 16, "the icon image loaded");
  const sent = host.messages().filter((m) => m.kind === "event" && m.event === "windows-notification");
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].payload, {
    app: "Mail",
    title: "Ada Lovelace",
    body: "The engine runs · see you at six",
    iconUrl: `data:image/png;base64,${ORANGE_PNG}`,
  });
  assert.match(host.stderr, /\[tavrel\] notification #Ok\(41\) parsed=true\n/);
  assert.ok(seeded.reads >= 1);
  await page.waitForTimeout(500); // the island's spring
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "toast.png") });

  // A call comes green; one without an icon from an app named Discord gets its glyph.
  await host.control("toast", { id: 42, app: "Discord", texts: ["Bo", "Bo is calling you"] });
  const call = await until(() => currentNotice(page), (n) => n?.title === "Bo", "the call's notice", 8000);
  assert.equal(call.image, null);
  assert.equal(call.accent, "rgb(48, 209, 88)");
  assert.ok(await page.locator(".island .brand-glyph").count());
  await page.waitForTimeout(500);
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "toast-call.png") });
});

for (const [language, joined, ringing] of [
  ["en", "Cem joined", "Incoming Discord call"],
  ["tr", "Cem katıldı", "Discord'dan arama geliyor"],
]) {
  test(`a Discord join and an incoming call show with their texts (${language})`, async () => {
    const { host, page } = await startIsland(language, { clock: true });
    // The page's clock stands still, so the join is still the notice shown when the click
    // below dismisses it, however slow the machine (past its time, the click would dismiss
    // the call behind it).
    await pauseClock(page);
    await emit(host, "discord", discord([member("1", "Me", true), member("2", "Bo")]));
    await emit(host, "discord", discord([member("1", "Me", true), member("2", "Bo"), member("3", "Cem")]));
    const join = await until(() => currentNotice(page), (n) => n?.title === joined, "the join notice");
    assert.equal(join.subtitle, "Late night");
    await page.clock.runFor(500); // the island's spring
    await page.locator(".island").screenshot({ path: resolve(SHOTS, `join-${language}.png`) });

    // Ringing while in a voice channel is no notice; after leaving it is. Each event is
    // rendered before the next, as the page reads the channel from what it shows.
    await emit(host, "discord-ringing", true);
    await pageSettled(page);
    await emit(host, "discord", discord(null));
    await pageSettled(page);
    await emit(host, "discord-ringing", true);
    await pageSettled(page);
    await page.locator(".island").click(); // dismisses the join
    const call = await until(() => currentNotice(page), (n) => n?.title === ringing, "the call notice");
    assert.equal(
      call.subtitle,
      language === "tr" ? "Açmak için Discord'a geç" : "Switch to Discord to answer",
    );
    assert.equal(call.accent, "rgb(48, 209, 88)");
    await page.clock.runFor(500);
    await page.locator(".island").screenshot({ path: resolve(SHOTS, `ringing-${language}.png`) });
    await host.stop();
  });
}

for (const [language, joined, ringing] of [
  ["en", "newcomer joined", "Incoming Discord call"],
  ["tr", "newcomer katıldı", "Discord'dan arama geliyor"],
]) {
  test(`Discord's own events from the client show as notices (${language})`, async () => {
    const { host, page, root } = await startIsland(language, { token: true, clock: true });
    const fake = await FakeDiscord.start(join(root, "run", "discord-ipc-0"));
    fakes.push(fake);
    // In the fake's channel: what is there at first sight gives no notice.
    await until(
      async () => (await pageRequest(host, "get_discord")).value,
      (d) => d.status === "connected" && d.channel?.members.length === 2,
      "the fake's channel",
      15000,
    );
    await page.waitForTimeout(300);
    assert.equal(await currentNotice(page), null);

    // The page's clock stands still while the join shows, so the click below dismisses the
    // join, not the notice behind it, however slow the machine.
    await pauseClock(page);
    await fake.send({ op: "push", evt: "VOICE_STATE_CREATE", data: { nick: "", user: { id: "7", username: "newcomer" }, voice_state: {} } });
    const arrival = await until(() => currentNotice(page), (n) => n?.title === joined, "the join notice");
    assert.equal(arrival.subtitle, "General");

    await fake.send({ op: "push", evt: "NOTIFICATION_CREATE", data: { title: "Ann", body: "Ann is calling you", channel_id: "9", icon_url: "https://cdn.discordapp.com/i.png" } });
    await page.locator(".island").click(); // dismisses the join
    const message = await until(() => currentNotice(page), (n) => n?.title === "Ann", "the notification's notice");
    assert.equal(message.subtitle, "Ann is calling you");
    assert.equal(message.image, "https://cdn.discordapp.com/i.png");
    assert.equal(message.accent, "rgb(48, 209, 88)");
    await page.locator(".island").click();
    await page.clock.resume();

    // Out of the channel, Discord's ringtone on the sound server is an incoming call.
    await pageRequest(host, "discord_command", { action: "leave" });
    await until(async () => (await pageRequest(host, "get_discord")).value, (d) => d.channel === null, "the channel left");
    await host.control("audio-sessions", { sessions: [{ name: "Discord", peak: 0.4 }] });
    const call = await until(() => currentNotice(page), (n) => n?.title === ringing, "the call notice", 10000);
    assert.equal(call.subtitle, language === "tr" ? "Açmak için Discord'a geç" : "Switch to Discord to answer");
    assert.equal(call.accent, "rgb(48, 209, 88)");
    assert.ok(await page.locator(".island .ring-shake").count());
    await page.waitForTimeout(500);
    await page.locator(".island").screenshot({ path: resolve(SHOTS, `discord-call-${language}.png`) });
    await host.control("audio-sessions", { sessions: [] });
    await host.stop();
  });
}
