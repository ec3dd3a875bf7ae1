// The timer and the weather in Chromium against the real native side. The weather services are
// a fixture server on a port the system picks; the page's requests to the public addresses are
// routed to it, so nothing reaches the network. The page's clock is Playwright's, so a 5-minute
// timer can run out in a moment. Screenshots go to e2e/test-results/timer_weather/.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import { createServer } from "node:http";
import { resolve } from "node:path";
import { after, before, test } from "node:test";
import { closeAll, openPage, pageRequest, startHost, until } from "../harness.mjs";

const SHOTS = resolve(import.meta.dirname, "../test-results/timer_weather");
const FORECAST = readFileSync(resolve(import.meta.dirname, "../../ui/src/test/fixtures/forecast.json"), "utf8");
// The page's build-time addresses of the three services.
const ROUTED = ["https://api.open-meteo.com", "https://geocoding-api.open-meteo.com", "https://get.geojs.io"];

let host;
let page;
let server;
let fixture;
const served = [];

after(async () => {
  await page?.context().browser()?.close();
  await closeAll();
  await new Promise((ok) => (server ? server.close(ok) : ok()));
});

const view = () => page.evaluate(() => document.querySelector(".island")?.getAttribute("data-view") ?? null);
const waitView = (test, what, ms = 8000) => until(view, typeof test === "string" ? (v) => v === test : test, what ?? `the view ${test}`, ms);
const windowState = async () => (await host.control("state")).windows[0];
async function cursorAt(x, y) {
  const w = await windowState();
  await host.control("cursor", { x: w.x + x * w.scale, y: w.y + y * w.scale });
}

/** The island once its size has kept still over two looks. */
async function settledIsland() {
  let last = null;
  return until(
    async () => {
      const box = await page.locator(".island").boundingBox();
      const same = last && box && ["x", "y", "width", "height"].every((k) => Math.abs(box[k] - last[k]) < 0.5);
      last = box;
      return same ? box : null;
    },
    (box) => box !== null,
    "a settled island",
    // A bound for a spring that never ends: a busy machine draws its frames slowly.
    20000,
  );
}

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  server = createServer((req, res) => {
    const url = new URL(req.url, "http://fixture");
    served.push(url);
    const json = (status, body) => {
      res.writeHead(status, { "content-type": "application/json" });
      res.end(body);
    };
    if (url.pathname === "/v1/ip/geo.json") return json(200, JSON.stringify({ latitude: "41.0138", longitude: "28.9497", city: "Istanbul" }));
    if (url.pathname === "/v1/forecast") return json(200, FORECAST);
    return json(404, "{}");
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  fixture = `http://127.0.0.1:${server.address().port}`;

  host = await startHost({ installed: true });
  ({ page } = await openPage(host));
  for (const origin of ROUTED) {
    await page.route(`${origin}/**`, async (route) => {
      const url = new URL(route.request().url());
      const response = await route.fetch({ url: `${fixture}${url.pathname}${url.search}` });
      await route.fulfill({ response });
    });
  }
  // Every tone the page's Web Audio chime starts, as [frequency, start time].
  await page.addInitScript(() => {
    window.__tones = [];
    const create = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function () {
      const osc = create.call(this);
      const start = osc.start.bind(osc);
      osc.start = (t) => {
        window.__tones.push([Math.round(osc.frequency.value * 100) / 100, t]);
        start(t);
      };
      return osc;
    };
  });
  // The first page asks for its weather once the settings have come, which on a busy machine
  // can be after the routes above are in place: it may have raised the notice and stored it
  // already. The reloaded page starts without it.
  await page.addInitScript(() => localStorage.removeItem("tavrel.rainNotice"));
  await page.clock.install();
  // Again, now with the routes, the recording and the clock in place.
  await page.reload();
});

test("a rain forecast raises one notice, then the idle island shows the located city's weather", async () => {
  // The located city and its forecast come first, through the routes: slow on a busy machine.
  await waitView((v) => v?.startsWith("notice-"), "the rain notice", 30000);
  assert.match(await page.textContent(".island"), /Rain is coming/);
  assert.match(await page.textContent(".island"), /In about 30 min · Istanbul/);
  await page.waitForTimeout(500);
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "rain-notice.png") });

  const forecast = served.find((u) => u.pathname === "/v1/forecast");
  assert.equal(forecast.searchParams.get("latitude"), "41.0138");
  assert.equal(forecast.searchParams.get("temperature_unit"), "celsius");
  assert.equal(forecast.searchParams.get("minutely_15"), "precipitation");

  await waitView("idle", "the idle island", 12000);
  // The spring's last pixel can move slower than the settling check sees: wait for the width.
  await until(
    async () => Math.round((await page.locator(".island").boundingBox())?.width ?? 0),
    (w) => w === 176,
    "the idle island with its weather at 176 px",
  );
  assert.equal(await page.textContent("[data-testid=weather-chip]"), "15°");
  assert.equal(await page.getAttribute("[data-testid=weather-chip] svg", "data-kind"), "partly");
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "idle-weather.png") });
  // One notice for the one forecast.
  assert.equal(await page.evaluate(() => localStorage.getItem("tavrel.rainNotice")) !== null, true);
});

test("the weather icon's loops rest while a fullscreen window hides the island and run again after", async () => {
  // The play state of every animation inside the island's row.
  const loops = () =>
    page.evaluate(() => document.querySelector(".island-row").getAnimations({ subtree: true }).map((a) => a.playState));
  const all = (state) => (states) => states.length > 0 && states.every((s) => s === state);
  await until(loops, all("running"), "the idle weather icon looping");

  const stored = (await pageRequest(host, "get_settings")).value;
  await pageRequest(host, "set_settings", { value: { ...stored, display: { ...stored.display, fullscreen: "hide" } } });
  const screen = [0, 0, 1920, 1080];
  await host.control("monitors", { monitors: [{ name: "ONE", x: 0, y: 0, width: 1920, height: 1080 }], primary: "ONE" });
  await host.control("foreground", { window: { pid: 4242, class: "Game", rect: screen, monitor: screen } });
  try {
    await page.waitForSelector(".island-row[data-hidden=true]");
    await until(loops, all("paused"), "the hidden icon at rest", 8000);
  } finally {
    await host.control("foreground", { window: { pid: "self", rect: screen, monitor: screen } });
  }
  await page.waitForSelector(".island-row[data-hidden=false]");
  await until(loops, all("running"), "the icon looping again");
  await pageRequest(host, "set_settings", { value: stored });
});

test("a timer started from the panel shows its activity, then the done note with the chime", async () => {
  // The click opens the panel once the page knows the cursor is over the island (it peeks);
  // a panel opened before that closes again a moment later as not hovered.
  await cursorAt(320, 24);
  await waitView("peek");
  await page.click(".island");
  await waitView("panel");
  await page.waitForSelector(".panel-tab[data-tab=focus]");
  await page.waitForSelector(".wx-card");
  await page.waitForTimeout(400);
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "focus-tab.png") });
  await page.locator(".wx-card").screenshot({ path: resolve(SHOTS, "weather-card.png") });
  assert.deepEqual(await page.locator(".wx-day-label").allTextContents(), ["Today", "Wed", "Thu", "Fri", "Sat"]);

  await page.getByRole("button", { name: "5 min", exact: true }).click();
  await page.waitForSelector(".timer-detail .timer-detail-count");
  assert.match(await page.textContent(".timer-detail-count"), /^(5:00|4:59)$/);
  assert.equal(await page.textContent(".focus-tab .section-label >> nth=1"), "New timer");

  // The cursor leaves: the panel closes and the bar shows the timer.
  await cursorAt(320, 460);
  await waitView("timer-compact");
  const compact = await settledIsland();
  assert.equal(Math.round(compact.width), 236);
  assert.match(await page.textContent(".timer-compact-count"), /^4:5\d$/);
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "timer-compact.png") });

  // Five minutes pass on the wall clock; the page's 200 ms tick sees it.
  await page.clock.setSystemTime(Date.now() + 5 * 60_000);
  await waitView("timer-done");
  assert.equal(await page.textContent(".timer-done-label"), "Timer done!");
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("tavrel.timer"))).status, "done");
  const tones = (await page.evaluate(() => window.__tones)).map(([f, t], _i, all) => [f, Math.round((t - all[0][1]) * 100) / 100]);
  assert.deepEqual(tones, [
    [880, 0],
    [1174.66, 0.16],
    [1567.98, 0.32],
  ]);
  // The old content fades out, and the island pulses: its width swings through about 6%.
  await until(() => page.locator(".timer-compact").count(), (n) => n === 0, "the compact view gone");
  // Looked at until the swing shows (each look is slow on a busy machine), then the note must
  // still be up: the widths are the note's own.
  const widths = [];
  const swing = () => Math.max(...widths) - Math.min(...widths);
  for (let i = 0; i < 12 && !(swing() > 5); i++) {
    widths.push((await page.locator(".island").boundingBox()).width);
    await page.waitForTimeout(80);
  }
  assert.ok(swing() > 5, `pulsing widths ${widths}`);
  assert.equal(await view(), "timer-done", "the note is still up");
  // A picture of the page around the island: an element picture would wait for the pulse to stop.
  const box = await page.locator(".island").boundingBox();
  await page.screenshot({ path: resolve(SHOTS, "timer-done.png"), clip: { x: box.x - 12, y: 0, width: box.width + 24, height: box.y + box.height + 14 } });

  // It stops by itself 10 s later.
  await page.clock.fastForward("00:10");
  await waitView("idle");
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("tavrel.timer"))).status, "idle");
});
