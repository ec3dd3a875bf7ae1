// Development aid: renders the built page (../dist) in Debian's Chromium against the fake native
// side and writes a PNG per scene, with the island's box and the last reported hit region.
//   node scripts/shots.mjs [out-dir] [scene ...]
import { readFile, mkdir } from "node:fs/promises";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installFakeShell } from "../src/test/fake_shell.js";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = resolve(here, "../../dist");
const out = resolve(process.argv[2] ?? "/tmp/tavrel-shots");
const only = process.argv.slice(3);
const origin = "http://tavrel.test";
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

const scenes = {
  idle: { options: {}, steps: [] },
  peek: { options: {}, steps: [["fire", "pill-hover", true]] },
  panel: { options: {}, steps: [["fire", "pill-hover", true], ["click", ".island"]] },
  hidden: { options: { settings: { display: { fullscreen: "hide" } } }, steps: [["fire", "fullscreen", true]] },
  unhidden: { options: { settings: { display: { fullscreen: "hide" } } }, steps: [["fire", "fullscreen", true], ["wait", 800], ["fire", "fullscreen", false]] },
  settings: { options: { pendingSettings: true }, steps: [] },
  "settings-tr": { options: { pendingSettings: true, settings: { general: { language: "tr" } } }, steps: [] },
  "setup-ask": { options: { setupInfo: { mode: "setup", version: "0.1.2", installed: null, dir: "/home/user/.local/share/Programs/Tavrel", autostart: false } }, steps: [["wait", 900]] },
  "setup-pick": { options: { setupInfo: { mode: "setup", version: "0.1.2", installed: null, dir: "/home/user/.local/share/Programs/Tavrel", autostart: false } }, steps: [["wait", 900], ["click", ".setup-btn.primary"]] },
  "setup-update": { options: { setupInfo: { mode: "setup", version: "0.1.2", installed: "0.1.0", dir: "/home/user/.local/share/Programs/Tavrel", autostart: true } }, steps: [["wait", 900]] },
  uninstall: { options: { setupInfo: { mode: "uninstall", version: "0.1.2", installed: "0.1.2", dir: "/home/user/.local/share/Programs/Tavrel", autostart: true } }, steps: [["wait", 900]] },
};

// Voice and download scenes: avatars drawn in the page, states as the native side reports them.
const avatar = (colour) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="${colour}"/><circle cx="32" cy="26" r="12" fill="#fff8"/><rect x="12" y="42" width="40" height="26" rx="13" fill="#fff8"/></svg>`)}`;
const voiceMembers = ["#5865F2", "#eb459e", "#57f287", "#fee75c", "#ed4245", "#9b59b6"].map((colour, i) => ({
  id: String(100 + i),
  name: ["Tester", "Friend", "Ayşe", "Marcus", "Long Name Over There", "Zed"][i],
  avatarUrl: avatar(colour),
  speaking: i === 1,
  muted: i === 2,
  deafened: i === 3,
  isSelf: i === 0,
}));
const voice = (over = {}) => ({
  status: "connected",
  error: null,
  channel: { id: "555", name: "General", guildName: "Test Guild", members: voiceMembers },
  selfMute: true,
  selfDeaf: false,
  canControl: true,
  ...over,
});
const download = (over = {}) => ({
  appId: 730,
  name: "Sample Game",
  phase: "downloading",
  downloaded: 2_400_000_000,
  total: 6_000_000_000,
  speedBps: 12_500_000,
  etaSecs: 290,
  done: false,
  ...over,
});
const discordOn = { modules: { discord: true } };
Object.assign(scenes, {
  discord: { options: { settings: discordOn }, steps: [["fire", "discord", voice()]] },
  "discord-panel": { options: { settings: discordOn }, steps: [["fire", "discord", voice()], ["fire", "pill-hover", true], ["click", ".island"]] },
  "discord-tr": {
    options: { settings: { ...discordOn, general: { language: "tr" } } },
    steps: [["fire", "discord", voice({ selfDeaf: true, channel: { ...voice().channel, guildName: null, members: voiceMembers.slice(0, 3) } })], ["fire", "pill-hover", true], ["click", ".island"]],
  },
  steam: { options: {}, steps: [["fire", "steam", download()]] },
  "steam-hover": { options: {}, steps: [["fire", "steam", download()], ["fire", "pill-hover", true]] },
  "steam-panel": { options: {}, steps: [["fire", "steam", download()], ["fire", "pill-hover", true], ["click", ".island"]] },
  "steam-done": { options: {}, steps: [["fire", "steam", download({ phase: "done", done: true, downloaded: 6e9, speedBps: 0, etaSecs: null })]] },
  both: {
    options: { settings: discordOn },
    steps: [["fire", "discord", voice()], ["fire", "steam", download()], ["fire", "pill-hover", true], ["click", ".island"]],
  },
});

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
  await page.addInitScript(`window.__fake = (${installFakeShell})(window, ${JSON.stringify(scene.options)});`);
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector(".island");
  await page.waitForTimeout(700);
  for (const [kind, a, b] of scene.steps) {
    if (kind === "fire") await page.evaluate(([e, p]) => window.__fake.fire(e, p), [a, b]);
    if (kind === "click") await page.click(a);
    if (kind === "wait") await page.waitForTimeout(a);
    await page.waitForTimeout(300);
  }
  await page.waitForTimeout(900);
  const box = await page.locator(".island").boundingBox();
  const region = await page.evaluate(() => window.__fake.callsOf("set_hit_region").at(-1)?.args.rect ?? null);
  const filters = await page.evaluate(() =>
    [".island-row", ".island-content"].map((q) => getComputedStyle(document.querySelector(q)).filter).join(" "),
  );
  await page.screenshot({ path: join(out, `${name}.png`), omitBackground: true });
  console.log(name.padEnd(14), "island", JSON.stringify(box), "region", JSON.stringify(region), "filters", filters);
  await page.close();
}
await browser.close();
