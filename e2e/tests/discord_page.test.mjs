// The Discord voice channel in Chromium against the real native side: tavrel-host in App mode
// with the tests' fake Discord client on the runtime folder's socket. The channel the fake
// reports shows in the bar and the panel with its members, who is speaking rings green, and the
// panel's mute, deafen and leave buttons reach the fake. Screenshots go to
// e2e/test-results/discord/.

import assert from "node:assert/strict";
import { mkdir, mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, test } from "node:test";
import { FakeDiscord } from "../fake_discord.mjs";
import { closeAll, openPage, pageRequest, startHost, until } from "../harness.mjs";

const SHOTS = resolve(import.meta.dirname, "../test-results/discord");
const STREAMKIT = "207646673902501888";
const RING = "rgb(0, 0, 0) 0px 0px 0px 2px, rgb(59, 165, 93) 0px 0px 0px 4px";

let discord;
let page;
after(async () => {
  await page?.context().browser()?.close();
  await discord?.stop();
  await closeAll();
});

test("the voice channel shows with its members and speakers, and its buttons reach Discord", async () => {
  await mkdir(SHOTS, { recursive: true });
  const root = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
  const appDir = join(root, "config", "com.halvo.tavrel");
  await mkdir(appDir, { recursive: true });
  await writeFile(
    join(appDir, "discord_token.json"),
    JSON.stringify({ client_id: STREAMKIT, access_token: "saved", refresh_token: "", expires_at: 4102444800 }),
  );
  const host = await startHost({ installed: true, root });
  ({ page } = await openPage(host));
  // Avatars come from Discord's image service: a plain disc for each.
  await page.route("https://cdn.discordapp.com/**", (route) =>
    route.fulfill({
      status: 200,
      contentType: "image/svg+xml",
      body: `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#5865F2"/></svg>`,
    }),
  );
  await page.waitForSelector(".island[data-view=idle]");
  discord = await FakeDiscord.start(join(root, "run", "discord-ipc-0"));
  // Voice notices off: a join would show its notice, and the click below would dismiss it
  // rather than open the panel.
  await pageRequest(host, "set_settings", { value: { modules: { discord: true }, notifications: { discordVoice: false } } });

  const text = (selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  await page.waitForSelector(".island .discord-compact", { timeout: 20000 });
  assert.equal(await text(".discord-compact-name"), "General");
  assert.equal(await page.locator(".discord-compact .member-avatar").count(), 2);

  // Someone joins and speaks: the ring goes green.
  await discord.send({ op: "push", evt: "VOICE_STATE_CREATE", data: { nick: "", user: { id: "7", username: "newcomer" }, voice_state: {} } });
  await discord.send({ op: "push", evt: "SPEAKING_START", data: { user_id: "7" } });
  const ring = () =>
    page.evaluate(() => {
      const avatars = [...document.querySelectorAll(".discord-compact .member-avatar")];
      return avatars.map((a) => getComputedStyle(a).boxShadow);
    });
  await until(ring, (r) => r.length === 3 && r[2] === RING, "the speaker's ring", 10000);
  await page.waitForTimeout(400);
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "compact.png") });

  // The panel: server, channel, members, and the buttons.
  const w = (await host.control("state")).windows[0];
  const box = await page.locator(".island").boundingBox();
  await host.control("cursor", { x: w.x + (box.x + box.width / 2) * w.scale, y: w.y + (box.y + box.height / 2) * w.scale });
  await until(async () => (await host.control("state")).windows[0].ignoreCursorEvents, (v) => v === false, "the island takes clicks");
  await page.locator(".island").click();
  await page.waitForSelector(".discord-detail");
  assert.equal(await text(".discord-detail-server"), "TEST GUILD");
  assert.equal(await text(".discord-detail-count"), "3 people");
  assert.deepEqual(await page.locator(".discord-member-name").allTextContents(), ["Tester", "Friend", "newcomer"]);
  assert.equal(await text(".discord-member-name.speaking"), "newcomer");
  await page.waitForTimeout(500);
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "detail.png") });

  // Mute and deafen reach Discord; the buttons turn with Discord's own report.
  await page.click(".discord-btn[data-action=mute]");
  assert.deepEqual((await discord.command("SET_VOICE_SETTINGS")).args, { mute: true });
  await page.waitForSelector(".discord-btn.red[data-action=mute]");
  assert.equal(await text(".discord-btn[data-action=mute]"), "Unmute");
  await page.click(".discord-btn[data-action=deaf]");
  assert.deepEqual((await discord.command("SET_VOICE_SETTINGS", (b) => "deaf" in b.args)).args, { deaf: true });
  await page.waitForSelector(".discord-btn.red[data-action=deaf]");
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "muted.png") });

  // Leaving ends the activity.
  await page.click(".discord-btn[data-action=leave]");
  assert.deepEqual((await discord.command("SELECT_VOICE_CHANNEL")).args, { channel_id: null, force: true });
  await page.waitForSelector(".discord-detail", { state: "detached", timeout: 10000 });
  await host.stop();
});
