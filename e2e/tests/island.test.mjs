// The island in Chromium against the real native side: the idle clock, the peek the native hover
// watcher brings on, the rectangle the native side holds, a settings change and the Turkish texts.
// Screenshots go to e2e/test-results/island/.

import assert from "node:assert/strict";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { after, test } from "node:test";
import { closeAll, openPage, pageRequest, startHost, until } from "../harness.mjs";

const SHOTS = resolve(import.meta.dirname, "../test-results/island");
const SETTINGS_DIR = ["config", "com.halvo.tavrel"];
const PADDING = 4;

after(closeAll);

/** Every page request the harness forwards to the host, in order. */
function recordRequests(host) {
  const sent = [];
  const send = host.sendPage.bind(host);
  host.sendPage = (message, options) => {
    sent.push(message);
    send(message, options);
  };
  return sent;
}

async function startIsland({ settings } = {}) {
  const root = settings ? await seededRoot(settings) : null;
  const host = await startHost({ installed: true, root });
  const sent = recordRequests(host);
  const { page } = await openPage(host);
  await page.waitForSelector(".island[data-view=idle]");
  return { host, page, sent };
}

async function seededRoot(settings) {
  const { mkdtemp } = await import("node:fs/promises");
  const { tmpdir } = await import("node:os");
  const root = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
  const dir = join(root, ...SETTINGS_DIR);
  await mkdir(dir, { recursive: true });
  await writeFile(join(dir, "settings.json"), JSON.stringify(settings));
  return root;
}

const rowBox = (page) =>
  page.evaluate(() => {
    const r = document.querySelector(".island-row").getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  });

/** The island shape once its spring has come to rest at `w` x `h`. */
const settledIsland = (page, view, w, h) =>
  until(
    () =>
      page.evaluate(() => {
        const el = document.querySelector(".island");
        const r = el.getBoundingClientRect();
        return { view: el.dataset.view, x: r.x, y: r.y, w: r.width, h: r.height };
      }),
    (b) => b.view === view && Math.abs(b.w - w) < 0.5 && Math.abs(b.h - h) < 0.5,
    `the ${view} island at ${w} x ${h}`,
  );

const rounded = (r) => ({ x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.w), h: Math.round(r.h) });
const padded = (b) => rounded({ x: b.x - PADDING, y: b.y - PADDING, w: b.w + 2 * PADDING, h: b.h + 2 * PADDING });

/** The last rectangle the page sent with set_hit_region. */
function lastRegion(sent) {
  const calls = sent.filter((m) => m.cmd === "set_hit_region");
  return calls.length ? calls.at(-1).args.rect : null;
}

const windowState = async (host) => (await host.control("state")).windows[0];

/** Puts the cursor at a point of the window (logical pixels) and waits for click-through. */
async function cursorAt(host, x, y, clickThrough) {
  const w = await windowState(host);
  await host.control("cursor", { x: w.x + x * w.scale, y: w.y + y * w.scale });
  await until(
    async () => (await windowState(host)).ignoreCursorEvents,
    (v) => v === clickThrough,
    `click-through ${clickThrough} at ${x},${y}`,
  );
}

const pillHovers = (host) =>
  host.messages().filter((m) => m.kind === "event" && m.event === "pill-hover").map((m) => m.payload);

test("the idle clock, and the peek while the native side sees the cursor over the island", async () => {
  const { host, page } = await startIsland();
  await mkdir(SHOTS, { recursive: true });

  // 128 x 32, centred at the top of the 640-wide window below a 10 px gap.
  const idle = await settledIsland(page, "idle", 128, 32);
  assert.deepEqual(rounded(idle), { x: 256, y: 10, w: 128, h: 32 });
  assert.match(await page.textContent(".idle-clock"), /^\d{2}:\d{2}\s?(AM|PM)$/);
  await page.screenshot({ path: join(SHOTS, "idle.png"), omitBackground: true });

  await cursorAt(host, 320, 26, false);
  const peek = await settledIsland(page, "peek", 210, 36);
  assert.deepEqual(rounded(peek), { x: 215, y: 10, w: 210, h: 36 });
  // (The watcher's first "false" may come before the page listens.)
  assert.equal(pillHovers(host).at(-1), true);
  const weekday = await page.evaluate(() => new Intl.DateTimeFormat("en-US", { weekday: "short" }).format(new Date()));
  assert.ok((await page.textContent(".peek-date")).startsWith(weekday + ", "));
  await page.screenshot({ path: join(SHOTS, "peek.png"), omitBackground: true });

  await cursorAt(host, 320, 200, true);
  await settledIsland(page, "idle", 128, 32);
  assert.deepEqual(pillHovers(host).slice(-2), [true, false]);
  await host.stop();
});

test("the native side holds the island's rectangle as it is on screen", async () => {
  const { host, page, sent } = await startIsland();
  await settledIsland(page, "idle", 128, 32);
  const idleBox = await rowBox(page);
  assert.deepEqual(padded(idleBox), { x: 252, y: 6, w: 136, h: 40 });
  const idle = await until(
    () => lastRegion(sent),
    (r) => r && JSON.stringify(rounded(r)) === JSON.stringify(padded(idleBox)),
    "the idle rectangle",
  );

  // Just left of the rectangle the window lets clicks through; on its left edge it takes them.
  const midY = idle.y + idle.h / 2;
  await cursorAt(host, idle.x - 1, midY, true);
  await cursorAt(host, idle.x, midY, false);

  // Hovering grows the island to the peek, and the native side follows the larger rectangle: a
  // point left of the idle rectangle but within the peek's still takes clicks.
  await settledIsland(page, "peek", 210, 36);
  const peekBox = await rowBox(page);
  const peek = await until(
    () => lastRegion(sent),
    (r) => JSON.stringify(rounded(r)) === JSON.stringify(padded(peekBox)),
    "the peek rectangle",
  );
  await cursorAt(host, peek.x + 1, peek.y + peek.h / 2, false);
  await cursorAt(host, peek.x + peek.w, peek.y + peek.h, false);
  await cursorAt(host, peek.x + peek.w + 1, peek.y + peek.h, true);
  await host.stop();
});

test("a language chosen in the settings view reaches settings.json and comes back", async () => {
  const { host, page } = await startIsland();
  const settingsFile = join(host.root, ...SETTINGS_DIR, "settings.json");

  // The native side's settings request opens the settings view.
  const opened = await pageRequest(host, "open_settings");
  assert.equal(opened.ok, true);
  await page.waitForSelector(".island[data-view=settings]");
  assert.equal(await page.textContent(".swe-title"), "Settings");
  assert.equal(await page.getByRole("radio", { name: "English" }).getAttribute("aria-checked"), "true");

  await page.getByRole("radio", { name: "Türkçe" }).click();
  const stored = await until(
    async () => JSON.parse(await readFile(settingsFile, "utf8").catch(() => "{}")),
    (s) => s.general?.language === "tr",
    "settings.json with the language",
  );
  // The page sends its whole tree: the defaults are stored alongside.
  assert.equal(stored.profile, "normal");
  const changed = await host.waitFor(
    (l) => l.kind === "page" && l.message.kind === "event" && l.message.event === "settings-changed",
  );
  assert.equal(changed.message.payload.general.language, "tr");
  await until(() => page.textContent(".swe-title"), (t) => t === "Ayarlar", "the Turkish title");
  assert.equal(await page.getByRole("radio", { name: "Türkçe" }).getAttribute("aria-checked"), "true");
  await host.stop();
});

test("Turkish texts when the stored language is tr", async () => {
  const { host, page } = await startIsland({ settings: { general: { language: "tr" } } });
  await settledIsland(page, "idle", 128, 32);
  // The 24-hour clock of the Turkish locale, once the page has the stored settings: until their
  // reply it shows the defaults, English among them.
  await until(() => page.textContent(".idle-clock"), (t) => /^\d{2}:\d{2}$/.test(t ?? ""), "the Turkish 24-hour clock");

  await cursorAt(host, 320, 26, false);
  await settledIsland(page, "peek", 210, 36);
  const weekday = await page.evaluate(() => new Intl.DateTimeFormat("tr-TR", { weekday: "short" }).format(new Date()));
  assert.ok((await page.textContent(".peek-date")).startsWith(weekday + ", "), await page.textContent(".peek-date"));

  await page.keyboard.press("Escape");
  assert.equal((await pageRequest(host, "open_settings")).ok, true);
  await page.waitForSelector(".island[data-view=settings]");
  assert.equal(await page.textContent(".swe-title"), "Ayarlar");
  assert.ok(await page.getByText("Windows ile başlat").first().isVisible());
  await host.stop();
});
