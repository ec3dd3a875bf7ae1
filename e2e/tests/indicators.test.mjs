// The system indicators in Chromium against the real native side: volume, lock keys and the
// charger changed on the host's simulated desktop reach the page as "osd", the island shows
// each overlay and drops it after its time, and dragging the volume bar sets the desktop's
// volume through set_volume. Screenshots go to e2e/test-results/indicators/.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { resolve } from "node:path";
import { after, before, test } from "node:test";
import { closeAll, openPage, pauseClock, pageSettled, startHost, until } from "../harness.mjs";

const SHOTS = resolve(import.meta.dirname, "../test-results/indicators");

let host;
let page;

after(async () => {
  await page?.context().browser()?.close();
  await closeAll();
});

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  host = await startHost({ installed: true });
  ({ page } = await openPage(host, { clock: true }));
  await page.waitForSelector(".island[data-view=idle]");
});

const osdEvents = () => host.messages().filter((m) => m.kind === "event" && m.event === "osd").map((m) => m.payload);
const view = () => page.getAttribute(".island", "data-view");
// The lock-key events alone: a volume report from the test before may still arrive among them.
const lockEvents = () => osdEvents().filter((e) => e.kind === "lock");
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
// How long an overlay stays after its last change (ui/src/overlays/osd.ts).
const OSD_HOLD_MS = 1800;

/** The label of the lock overlay that shows a key turned on, read in the page as it shows: on a
 * busy machine the overlay's time may run out between two reads from here. */
async function shownLock() {
  const label = () => document.querySelector(".osd-lock[data-on=true] .osd-label")?.textContent || null;
  return (await page.waitForFunction(label, null, { timeout: 15000 })).jsonValue();
}

/** Waits, in the page, for the island's volume overlay to show `value`, for the same reason. */
async function shownVolume(value) {
  const shows = (v) =>
    document.querySelector(".island")?.dataset.view === "osd-volume" &&
    document.querySelector(".osd-volume .osd-value")?.textContent === v;
  await page.waitForFunction(shows, value, { timeout: 15000 });
}

/**
 * Waits for the island to leave `key` and answers how long after `since` that was. An overlay's
 * time runs from when the page hears of the change, which on a busy machine can be well after
 * the test does: `since` is taken before the test makes the change, so the answer is never
 * shorter than the time the overlay really stayed.
 */
async function goneAfter(key, since) {
  await until(view, (v) => v !== key, `the island leaving ${key}`, 6000);
  return Date.now() - since;
}

test("a volume change shows the volume overlay, and its bar sets the volume by dragging", async () => {
  // The page's clock stands still from here: the overlay stays while the test presses and
  // drags, however slow the machine, and goes when the clock is moved past its time.
  await pauseClock(page);
  await host.control("volume", { level: 0.4, muted: false });
  await shownVolume("40");
  assert.deepEqual(osdEvents().at(-1), { kind: "volume", level: 0.4, muted: false });
  await page.clock.runFor(400); // the island's spring
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "volume.png") });

  // Drag from a quarter to three quarters of the bar with the primary button. Nothing moves
  // on the page meanwhile, so the bar is where it was measured.
  await host.control("volume-calls", { clear: true });
  const track = await page.locator(".osd-bar-track").boundingBox();
  const y = track.y + track.height / 2;
  await page.mouse.move(track.x + track.width * 0.25, y);
  await page.mouse.down();
  const first = await until(() => host.control("volume-calls"), (c) => c.length > 0, "the press");
  assert.ok(Math.abs(first[0].level - 0.25) < 0.01, `the press set a quarter, got ${JSON.stringify(first)}`);
  await page.mouse.move(track.x + track.width * 0.75, y, { steps: 6 });
  await page.mouse.up();
  const state = await until(() => host.control("volume-state"), (s) => Math.abs(s.level - 0.75) < 0.01, "the volume at 75%");
  assert.equal(state.muted, false);
  const calls = await host.control("volume-calls");
  assert.ok(calls.length >= 2, `one set per pointer event, got ${calls.length}`);
  assert.ok(calls.every((c) => c.call === "set_level" && c.ok));
  // The bar follows the native side's report.
  await until(() => page.textContent(".osd-volume .osd-value"), (t) => t === "75", "the bar at 75");

  // The overlay stays 1.8 s after the last step (and the report that followed it), then goes.
  await pageSettled(page);
  await page.clock.runFor(OSD_HOLD_MS - 50);
  await pageSettled(page);
  assert.equal(await view(), "osd-volume", "the overlay still shows 1.75 s after the last step");
  await page.clock.runFor(100);
  await until(view, (v) => v === "idle", "the island back to idle 1.85 s after the last step");
  await page.clock.resume();
});

test("a volume key taken by the hook steps the volume while the island is shown", async () => {
  await host.control("volume", { level: 0.5, muted: true });
  assert.equal(await host.control("volume-key", { key: "up" }), "swallow");
  assert.equal(await host.control("volume-key", { key: "up", message: "up" }), "swallow");
  const state = await until(() => host.control("volume-state"), (s) => !s.muted && Math.abs(s.level - 0.52) < 1e-6, "one step up, unmuted");
  assert.ok(state);
  await shownVolume("52");
  await goneAfter("osd-volume", Date.now());
});

test("a lock key shows its overlay, and it goes after its time", async () => {
  const at = Date.now();
  await host.control("lock-keys", { caps: true });
  assert.equal(await shownLock(), "Caps Lock");
  await until(lockEvents, (e) => same(e.at(-1), { kind: "lock", key: "caps", on: true }), "the caps event");
  await page.waitForTimeout(500);
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "caps-on.png") });
  const shown = await goneAfter("osd-lock", at);
  assert.ok(shown >= 1500, `went after ${shown} ms`);

  await host.control("lock-keys", { caps: false, num: true });
  // Caps first, then Num: the last one stays.
  await until(
    lockEvents,
    (e) => same(e.slice(-2), [{ kind: "lock", key: "caps", on: false }, { kind: "lock", key: "num", on: true }]),
    "caps off, then num on",
  );
  await page.waitForFunction(() => document.querySelector(".osd-lock[data-on=true] .osd-label")?.textContent === "Num Lock", null, {
    timeout: 15000,
  });
  await page.waitForTimeout(500);
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "num-on.png") });
  await goneAfter("osd-lock", Date.now());
});

test("unplugging the charger shows the battery overlay in red at 20%", async () => {
  const { reads } = await host.control("power", { acLineStatus: 1, batteryFlag: 0, batteryLifePercent: 80 });
  // The loop looks about every 2 s, and its first look at a battery only seeds: it must have
  // seen the charger plugged in before it is pulled.
  await until(() => host.control("power"), (s) => s.reads > reads, "the indicator loop's look at the charger", 15000);
  await host.control("power", { acLineStatus: 0, batteryFlag: 0, batteryLifePercent: 20 });
  // Read in one go as it shows, as the lock overlay is.
  const shown = await page.waitForFunction(
    () => {
      const value = document.querySelector(".osd-battery .osd-value");
      if (!value) return null;
      const label = document.querySelector(".osd-battery .osd-label")?.textContent;
      return { label, value: value.textContent, color: getComputedStyle(value).color };
    },
    null,
    { timeout: 15000 },
  );
  assert.deepEqual(await shown.jsonValue(), { label: "Unplugged", value: "%20", color: "rgb(255, 69, 58)" });
  await page.waitForTimeout(700);
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "battery-unplugged.png") });
  await goneAfter("osd-battery", Date.now());
});
