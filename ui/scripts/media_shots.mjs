// Development aid: renders the built page (../dist) in Debian's Chromium with the fake native
// side playing a track (art drawn in the page, lyrics served by a routed lyrics service) and
// writes a PNG per scene, with the island's view key, size and accent.
//   node scripts/media_shots.mjs [out-dir] [scene ...]
import { readFile, mkdir } from "node:fs/promises";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installFakeShell } from "../src/test/fake_shell.js";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = resolve(here, "../../dist");
const out = resolve(process.argv[2] ?? "/tmp/tavrel-media-shots");
const only = process.argv.slice(3);
const origin = "http://tavrel.test";
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

const KEY = "Spotify.exe|Midnight City Lights|The Neon Harbour";
const track = {
  key: KEY,
  title: "Midnight City Lights",
  artist: "The Neon Harbour",
  album: "Night Drive",
  source: "Spotify.exe",
  playing: true,
  positionMs: 3200,
  durationMs: 214000,
};
const LRC = [
  "[ar:The Neon Harbour]",
  "[00:01.00]Streetlights humming on the boulevard",
  "[00:03.00]We keep on driving till the morning comes and the city finally falls asleep",
  "[00:08.00]",
  "[00:10.00]Midnight city lights",
  "[00:13.00]Burning through the rain",
].join("\n");

const scenes = {
  compact: { storage: {}, steps: [] },
  "compact-hover": { storage: {}, steps: [["fire", "pill-hover", true]] },
  "compact-lyrics": { storage: { "tavrel.lyrics": "true" }, steps: [["wait", 400]] },
  "compact-paused": { storage: {}, steps: [["media", { playing: false }]] },
  detail: { storage: {}, steps: [["fire", "pill-hover", true], ["click", ".island"]] },
  "detail-lyrics": { storage: { "tavrel.lyrics": "true", "tavrel.lyricOffsets": JSON.stringify({ [KEY]: 500 }) }, steps: [["fire", "pill-hover", true], ["click", ".island"]] },
  "detail-tr": { settings: { general: { language: "tr" } }, storage: {}, steps: [["fire", "pill-hover", true], ["click", ".island"]] },
  "no-art": { storage: {}, art: false, steps: [] },
};

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
await mkdir(out, { recursive: true });
for (const [name, scene] of Object.entries(scenes)) {
  if (only.length && !only.includes(name)) continue;
  const page = await browser.newPage({ viewport: { width: 640, height: 480 } });
  await page.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    try {
      const body = await readFile(join(dist, path === "/" ? "index.html" : path));
      await route.fulfill({ body, contentType: types[extname(path) || ".html"] ?? "application/octet-stream" });
    } catch {
      await route.fulfill({ status: 404, body: "not found" });
    }
  });
  const lyricAsks = [];
  await page.route("https://lrclib.net/**", async (route) => {
    lyricAsks.push(route.request().url());
    await route.fulfill({
      contentType: "application/json",
      headers: { "access-control-allow-origin": "*" },
      body: JSON.stringify({ syncedLyrics: LRC }),
    });
  });
  const options = { settings: scene.settings ?? {}, handlers: {} };
  await page.addInitScript(
    ([storage, fakeSource, opts]) => {
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      const install = new Function(`return (${fakeSource})`)();
      opts.handlers.media_command = (args) => {
        window.__mediaCommands.push(args);
        return null;
      };
      window.__mediaCommands = [];
      window.__fake = install(window, opts);
    },
    [scene.storage, installFakeShell.toString(), options],
  );
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector(".island");
  await page.waitForTimeout(500);
  // Album art: a warm gradient with a dark band, drawn and encoded in the page.
  const art = await page.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = c.height = 120;
    const g = c.getContext("2d");
    const grad = g.createLinearGradient(0, 0, 120, 120);
    grad.addColorStop(0, "#ff5e62");
    grad.addColorStop(1, "#ff9966");
    g.fillStyle = grad;
    g.fillRect(0, 0, 120, 120);
    g.fillStyle = "#1b1b3a";
    g.fillRect(0, 70, 120, 50);
    return c.toDataURL("image/png");
  });
  if (scene.art !== false) await page.evaluate(([k, url]) => window.__fake.fire("media-art", { key: k, url }), [KEY, art]);
  await page.evaluate((t) => window.__fake.fire("media", t), track);
  await page.waitForTimeout(600);
  for (const [kind, a, b] of scene.steps) {
    if (kind === "fire") await page.evaluate(([e, p]) => window.__fake.fire(e, p), [a, b]);
    if (kind === "media") await page.evaluate((t) => window.__fake.fire("media", t), { ...track, ...a });
    if (kind === "click") await page.click(a);
    if (kind === "wait") await page.waitForTimeout(a);
    await page.waitForTimeout(300);
  }
  await page.waitForTimeout(900);
  const facts = await page.evaluate(() => ({
    view: document.querySelector(".island")?.getAttribute("data-view"),
    accent: getComputedStyle(document.querySelector(".eq-bar") ?? document.body).backgroundColor,
    commands: window.__mediaCommands,
  }));
  const box = await page.locator(".island").boundingBox();
  await page.screenshot({ path: join(out, `${name}.png`), omitBackground: true });
  console.log(name.padEnd(15), JSON.stringify({ ...facts, box, lyricAsks: lyricAsks.length }));
  await page.close();
}
await browser.close();
