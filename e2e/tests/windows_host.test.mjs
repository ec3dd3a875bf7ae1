// The page against the Windows build's host under Wine (TAVREL_WINE_HOST; skipped without it):
// the settings round trip into the Windows profile, the hook endpoint on Winsock, and a Discord
// voice channel from the tests' fake Discord client on a named pipe (its Windows build, under
// Wine in the same prefix), and the install and uninstall driven from the setup pages, read back
// from the prefix's registry with Wine's own reg.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { request } from "node:http";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { after, test } from "node:test";
import { FakeDiscord } from "../fake_discord.mjs";
import { WINE_HOST, closeAll, openPage, pageRequest, startHost, until, winFolders } from "../harness.mjs";

const options = { skip: WINE_HOST ? false : "TAVREL_WINE_HOST names no Windows host", concurrency: 1 };
let discord;
after(async () => {
  await discord?.stop();
  await closeAll();
});

function post(port, body) {
  return new Promise((ok, fail) => {
    const req = request({ host: "127.0.0.1", port, method: "POST", path: "/", headers: { "Content-Type": "application/json" } }, (res) => {
      res.resume();
      res.on("end", () => ok(res.statusCode));
    });
    req.on("error", fail);
    req.end(body);
  });
}

test("the Windows host: settings written by the page reach the profile and read back", options, async () => {
  const host = await startHost();
  await openPage(host);
  const tree = { general: { language: "tr", autostart: false }, display: { offsetY: 12 } };
  const set = await pageRequest(host, "set_settings", { value: tree });
  assert.deepEqual([set.ok, set.value], [true, null]);
  assert.deepEqual((await pageRequest(host, "get_settings")).value, tree);
  const file = await readFile(join(winFolders(host.root).settings, "settings.json"), "utf8");
  assert.deepEqual(JSON.parse(file), tree);
  await closeAll();
});

test("the Windows host: a hook posted to its endpoint reaches the page", options, async () => {
  const host = await startHost({ installed: true });
  const { page } = await openPage(host);
  // The page listens for hooks once it is up.
  await page.waitForSelector(".island[data-view=idle]", { timeout: 60000 });
  const port = await host.hookPort(60000);
  assert.notEqual(port, 47631);
  assert.equal(await post(port, JSON.stringify({ session_id: "w1", hook_event_name: "Stop" })), 204);
  await host.waitFor((l) => l.kind === "page" && l.message.event === "claude-hook" && l.message.payload?.session_id === "w1");
  await closeAll();
});

test("the Windows host: a Discord voice channel over the named pipe shows on the page, and its buttons reach Discord", options, async () => {
  const STREAMKIT = "207646673902501888";
  const RING = "rgb(0, 0, 0) 0px 0px 0px 2px, rgb(59, 165, 93) 0px 0px 0px 4px";
  const host = await startHost({ installed: true });
  const { page } = await openPage(host);
  await page.route("https://cdn.discordapp.com/**", (route) =>
    route.fulfill({ status: 200, contentType: "image/svg+xml", body: `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"/>` }),
  );
  await page.waitForSelector(".island[data-view=idle]", { timeout: 60000 });
  // A token saved in plain form earlier (read as it stands), in the profile's settings folder.
  const settings = winFolders(host.root).settings;
  await mkdir(settings, { recursive: true });
  await writeFile(
    join(settings, "discord_token.json"),
    JSON.stringify({ client_id: STREAMKIT, access_token: "saved", refresh_token: "", expires_at: 4102444800 }),
  );
  discord = await FakeDiscord.start("\\\\.\\pipe\\discord-ipc-0", { wine: true });
  // Voice notices off: a join would show its notice, and the click below would dismiss it.
  await pageRequest(host, "set_settings", { value: { modules: { discord: true }, notifications: { discordVoice: false } } });

  // The client's own frames came over the pipe: the handshake, then the saved token.
  const hello = await discord.waitFor((l) => l.kind === "frame" && l.opcode === 0, 60000);
  assert.deepEqual(JSON.parse(hello.body), { v: 1, client_id: STREAMKIT });
  assert.equal((await discord.command("AUTHENTICATE")).args.access_token, "saved");

  const text = (selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  await page.waitForSelector(".island .discord-compact", { timeout: 30000 });
  assert.equal(await text(".discord-compact-name"), "General");
  assert.equal(await page.locator(".discord-compact .member-avatar").count(), 2);

  // Someone joins and speaks: the ring goes green.
  await discord.send({ op: "push", evt: "VOICE_STATE_CREATE", data: { nick: "", user: { id: "7", username: "newcomer" }, voice_state: {} } });
  await discord.send({ op: "push", evt: "SPEAKING_START", data: { user_id: "7" } });
  const ring = () =>
    page.evaluate(() => [...document.querySelectorAll(".discord-compact .member-avatar")].map((a) => getComputedStyle(a).boxShadow));
  await until(ring, (r) => r.length === 3 && r[2] === RING, "the speaker's ring", 15000);

  // The panel lists the server and the members; mute reaches Discord and the button follows
  // Discord's own report.
  const w = (await host.control("state")).windows[0];
  const box = await page.locator(".island").boundingBox();
  await host.control("cursor", { x: w.x + (box.x + box.width / 2) * w.scale, y: w.y + (box.y + box.height / 2) * w.scale });
  await until(async () => (await host.control("state")).windows[0].ignoreCursorEvents, (v) => v === false, "the island takes clicks", 15000);
  await page.locator(".island").click();
  await page.waitForSelector(".discord-detail");
  assert.equal(await text(".discord-detail-server"), "TEST GUILD");
  assert.deepEqual(await page.locator(".discord-member-name").allTextContents(), ["Tester", "Friend", "newcomer"]);
  assert.equal(await text(".discord-member-name.speaking"), "newcomer");
  await page.click(".discord-btn[data-action=mute]");
  assert.deepEqual((await discord.command("SET_VOICE_SETTINGS")).args, { mute: true });
  await page.waitForSelector(".discord-btn.red[data-action=mute]", { timeout: 15000 });
  await discord.stop();
  discord = null;
  await closeAll();
});

const WINE_RUN = resolve(import.meta.dirname, "../../scripts/wine-run.sh");
const run = promisify(execFile);
const UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrel";
const RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

/** The values of a registry key as Wine's reg lists them ({ name: [type, data] }), or null
 * when the key is not there. */
async function regValues(key) {
  let stdout;
  try {
    ({ stdout } = await run(WINE_RUN, ["reg", "query", key], { encoding: "utf8" }));
  } catch (e) {
    if (e.code === 1) return null;  // reg's answer for a key that does not exist
    throw e;
  }
  const values = {};
  for (const line of stdout.split(/\r?\n/)) {
    const m = /^ {4}(.+?) {4}(REG_\w+) {4}(.*)$/.exec(line);
    if (m) values[m[1]] = [m[2], m[3]];
  }
  return values;
}

const stepEvents = (host) => host.messages().filter((m) => m.kind === "event" && m.event === "setup-step").map((m) => m.payload);
const click = (page, name) => page.getByRole("button", { name, exact: true }).click();

test("the Windows host: the setup page installs into the profile, and the uninstall page removes it", options, async () => {
  // What an earlier run may have left in the prefix goes first, so what is read is this run's.
  await run(WINE_RUN, ["reg", "delete", UNINSTALL_KEY, "/f"]).catch(() => {});
  await run(WINE_RUN, ["reg", "delete", RUN_KEY, "/v", "Tavrel", "/f"]).catch(() => {});
  const host = await startHost();
  const { root } = host;
  const folders = winFolders(root);
  const exe = join(folders.install, "Tavrel.exe");
  const shortcut = join(root, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Tavrel.lnk");
  await rm(shortcut, { force: true });
  const { page } = await openPage(host);
  await page.waitForSelector(".island[data-view=ask]", { timeout: 60000 });
  await click(page, "Continue");
  await page.waitForSelector(".island[data-view=pick]");
  await click(page, "Install");
  await page.waitForSelector(".island[data-view=done]", { timeout: 60000 });
  assert.equal(await host.exited, 0);
  assert.deepEqual(stepEvents(host), ["stop", "copy", "shortcut", "register", "autostart", "done"]);

  // The copy, its Start-menu shortcut (a shell link naming it) and its uninstall entry.
  const size = (await stat(WINE_HOST)).size;
  assert.equal((await stat(exe)).size, size);
  const link = await readFile(shortcut);
  const winFolder = `C:\\users\\${process.env.USER ?? "root"}\\AppData\\Local\\Programs\\Tavrel`;
  const winExe = `${winFolder}\\Tavrel.exe`;
  assert.equal(link.readUInt32LE(0), 0x4c, "a shell link's header");
  // Its target (the link's local path, in the system's code page) and its working folder.
  assert.ok(link.includes(Buffer.from(`${winExe}\0`, "latin1")), "the link's target is the copy");
  assert.ok(link.includes(Buffer.from(winFolder, "utf16le")), "the link starts in the install folder");
  const entry = await regValues(UNINSTALL_KEY);
  // Wine's registry lists a key's values by name, not in the order they were written.
  assert.deepEqual(Object.keys(entry ?? {}).sort(), [
    "DisplayName", "DisplayVersion", "Publisher", "DisplayIcon", "InstallLocation", "UninstallString",
    "URLInfoAbout", "InstallDate", "EstimatedSize", "NoModify", "NoRepair",
  ].sort());
  assert.deepEqual(entry.DisplayName, ["REG_SZ", "Tavrel"]);
  assert.equal(entry.UninstallString[1].toLowerCase(), `"${winExe}" --uninstall`.toLowerCase());
  assert.equal(entry.InstallLocation[1].toLowerCase(), winFolder.toLowerCase());
  assert.equal(entry.DisplayIcon[1].toLowerCase(), `${winExe},0`.toLowerCase());
  assert.deepEqual(entry.EstimatedSize, ["REG_DWORD", `0x${(size >> 10).toString(16)}`]);
  assert.deepEqual(entry.NoModify, ["REG_DWORD", "0x1"]);
  // "Start with Windows" was on: the Run value is the copy's path and one space.
  assert.equal((await regValues(RUN_KEY))?.Tavrel?.[1].toLowerCase(), `${winExe} `.toLowerCase());
  assert.equal(JSON.parse(await readFile(join(folders.settings, "settings.json"), "utf8")).general.autostart, true);

  // The uninstall page, from the installed copy.
  const uninstaller = await startHost({ installed: true, args: ["--uninstall"] });
  const { page: ask } = await openPage(uninstaller);
  await ask.waitForSelector(".island[data-view=ask]", { timeout: 60000 });
  await click(ask, "Uninstall");
  await ask.waitForSelector(".island[data-view=done]", { timeout: 60000 });
  assert.equal(await uninstaller.exited, 0);
  assert.deepEqual(stepEvents(uninstaller), ["stop", "register", "shortcut", "copy", "done"]);
  assert.equal(await regValues(UNINSTALL_KEY), null);
  assert.equal((await regValues(RUN_KEY))?.Tavrel, undefined);
  assert.ok(!existsSync(shortcut), "the shortcut is gone");
  // The install folder goes a few seconds after the uninstaller has ended.
  await until(async () => existsSync(folders.install), (left) => !left, "the deferred removal of the install folder", 60000);
  await closeAll();
});
