// The Steam download in Chromium against the real native side: Steam's files and the adapters'
// counters, rewritten by the test, drive the host's monitor; the bar shows the game with its
// share and, while hovered, its speed; the panel shows the phase, sizes, the store image (routed
// here), speed and time left; a finished download shows for 8 s, then the activity ends, and a
// download that starts within those 8 s stays.
// Screenshots go to e2e/test-results/steam/.

import assert from "node:assert/strict";
import { appendFile, mkdir, mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, test } from "node:test";
import { closeAll, openPage, pauseClock, pageSettled, startHost, until } from "../harness.mjs";
import { setCounters, startSecondDownload, steamHome } from "../steam_fixture.mjs";

const SHOTS = resolve(import.meta.dirname, "../test-results/steam");
const STORE_CDN = "https://cdn.akamai.steamstatic.com";
// How long a finished download stays shown (ui/src/steam/model.ts).
const STEAM_DONE_HOLD_MS = 8000;
// A stand-in for the game's store image: a wide two-colour banner.
const HEADER = `<svg xmlns="http://www.w3.org/2000/svg" width="460" height="215"><rect width="460" height="215" fill="#1b2838"/><rect x="40" y="60" width="380" height="95" rx="20" fill="#66c0f4"/></svg>`;

let page;
after(async () => {
  await page?.context().browser()?.close();
  await closeAll();
});

test("a Steam download shows in the bar and the panel, and its finish for 8 s", async () => {
  await mkdir(SHOTS, { recursive: true });
  const root = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
  const net = join(root, "sysfs-net");
  const log = await steamHome(root);
  await setCounters(net, 5_000_000);
  const host = await startHost({ installed: true, root, env: { TAVREL_SYSFS_NET_ROOT: net } });
  ({ page } = await openPage(host, { clock: true }));
  const imagesAsked = [];
  await page.route(`${STORE_CDN}/**`, (route) => {
    imagesAsked.push(new URL(route.request().url()).pathname);
    return route.fulfill({ status: 200, contentType: "image/svg+xml", body: HEADER });
  });
  const text = (selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);

  // The monitor reports on change only, so the page hears of the download with the next bytes
  // the adapters count after it listens.
  await page.waitForSelector(".island[data-view=idle]");
  let rx = 5_000_000;
  await until(
    async () => {
      rx += 1_000_000;
      await setCounters(net, rx);
      return page.waitForSelector(".island .steam-compact", { timeout: 2500 }).then(() => true, () => false);
    },
    (shown) => shown,
    "the download in the bar",
    20000,
  );
  const lastSteam = () => host.messages().filter((m) => m.kind === "event" && m.event === "steam").at(-1).payload;
  const percent = (p) => `${Math.round((p.downloaded / p.total) * 100)}%`;
  assert.equal(await text(".steam-compact-name"), "Sample Game");
  await until(async () => [await text(".steam-compact-side"), percent(lastSteam())], ([a, b]) => a === b, "the share the monitor reported");
  assert.notEqual(await text(".steam-compact-side"), "25%", "the share moved on from the manifest's figure");

  // The speed shows while hovered.
  const w = (await host.control("state")).windows[0];
  const box = await page.locator(".island").boundingBox();
  await host.control("cursor", { x: w.x + (box.x + box.width / 2) * w.scale, y: w.y + (box.y + box.height / 2) * w.scale });
  await until(() => text(".steam-compact-side"), (t) => /^\d+ (KB|MB)\/s$/.test(t ?? ""), "the speed while hovered");
  await page.waitForTimeout(500); // the island's spring to its hovered width
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "compact.png") });

  // The panel: phase, sizes, share, the store image, speed and time left.
  await until(async () => (await host.control("state")).windows[0].ignoreCursorEvents, (v) => v === false, "the island takes clicks");
  await page.locator(".island").click();
  await page.waitForSelector(".steam-detail");
  assert.equal(await text(".steam-detail-phase"), "DOWNLOADING");
  assert.equal(await text(".steam-detail-name"), "Sample Game");
  assert.match(await text(".steam-detail-sizes"), /^\d MB \/ 4 MB$/);
  await until(async () => [await text(".steam-detail-percent"), percent(lastSteam())], ([a, b]) => a === b, "the reported share");
  // The speed and the time left come from bytes still arriving: on a busy machine the last ones
  // may be long past by now, so more arrive while the panel is read.
  await until(
    async () => {
      rx += 1_000_000;
      await setCounters(net, rx);
      return [await text(".steam-speed"), await text(".steam-eta")];
    },
    ([speed, eta]) => /^↓ \d+ (KB|MB)\/s$/.test(speed ?? "") && /^~\d+ (s|min) left$/.test(eta ?? ""),
    "the speed and the time left in the panel",
    20000,
  );
  await until(
    () => page.evaluate(() => document.querySelector(".steam-header img")?.naturalWidth ?? 0),
    (n) => n > 0,
    "the store image loaded",
  );
  assert.deepEqual([...new Set(imagesAsked)], ["/steam/apps/730/header.jpg"]);
  await page.waitForTimeout(700); // the bar's fill
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "detail.png") });

  // The finish is held for 8 s of the page's time. Its clock stands still from here, so the
  // hold lasts while the test looks, however slow the machine, and ends only when the clock is
  // moved past it.
  await pauseClock(page);
  // Steam logs the end: the finished state, kept through the null that follows.
  await appendFile(log, "[2025-03-01 10:05:00] AppID 730 finished update\n");
  await page.waitForSelector(".steam-detail[data-phase=done]", { timeout: 15000 });
  assert.equal(await text(".steam-detail-phase"), "DONE");
  assert.equal(await text(".steam-detail-percent"), "100%");
  assert.equal(await text(".steam-speed"), "Download complete");
  assert.equal(await text(".steam-eta"), null);
  await host.waitFor((l) => l.kind === "page" && l.message.event === "steam" && l.message.payload === null, 15000);
  assert.ok(await page.$(".steam-detail[data-phase=done]"), "the finish still shows after the null");
  await page.clock.runFor(700); // the bar's fill
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "done.png") });

  // A second download starts while the first finish is held: the hold's end leaves it alone.
  await startSecondDownload(root, log);
  await until(() => text(".steam-detail-name"), (t) => t === "Next Game", "the second download", 15000);
  await pageSettled(page);
  await page.clock.runFor(STEAM_DONE_HOLD_MS + 1000);
  await pageSettled(page);
  assert.equal(await text(".steam-detail-name"), "Next Game");
  assert.equal(await text(".steam-detail-phase"), "DOWNLOADING");

  // Its own finish shows for 8 s, then the activity ends.
  await appendFile(log, "[2025-03-01 10:07:00] AppID 440 finished update\n");
  await page.waitForSelector(".steam-detail[data-phase=done]", { timeout: 15000 });
  await pageSettled(page);
  await page.clock.runFor(STEAM_DONE_HOLD_MS - 100);
  await pageSettled(page);
  assert.ok(await page.$(".steam-detail[data-phase=done]"), "the finish still shows 7.9 s on");
  // Past the hold, and the panel's fade out.
  await page.clock.runFor(2100);
  await page.waitForSelector(".steam-detail", { state: "detached", timeout: 15000 });
  await page.clock.resume();
  await page.getByText("Nothing active right now", { exact: false }).waitFor();
  await host.stop();
});
