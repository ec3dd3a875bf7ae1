// The island's cross-fade in Chromium against the real native side, sampled frame by frame: a
// track arriving while the idle clock shows grows the shape to the media view, and the media
// content shows no further than the shape has grown.

import assert from "node:assert/strict";
import { after, test } from "node:test";
import { closeAll, openPage, startHost, until } from "../harness.mjs";

after(closeAll);

/** Starts recording, on every animation frame, the island's width and how visible the content
 * matching `selector` is (its opacity times that of every box up to the island). */
const startSampling = (page, selector) =>
  page.evaluate((sel) => {
    const samples = [];
    window.__samples = samples;
    const visible = (el) => {
      let o = 1;
      for (let e = el; e && !e.classList.contains("island"); e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
      return o;
    };
    const frame = () => {
      const island = document.querySelector(".island");
      const content = island.querySelector(sel);
      samples.push({ t: performance.now(), width: island.getBoundingClientRect().width, shown: content ? visible(content) : 0 });
      if (samples.length < 2000) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, selector);

test("idle to media: the new content fades in only as far as the shape has grown", async () => {
  const host = await startHost({ installed: true });
  const { page } = await openPage(host);
  await page.waitForSelector(".island[data-view=idle]");
  const idleWidth = await until(
    () => page.evaluate(() => document.querySelector(".island").getBoundingClientRect().width),
    (w) => Math.abs(w - 128) < 0.5,
    "the idle island at 128",
  );

  await startSampling(page, ".media-compact");
  await host.control("media-open", {
    source: "Spotify.exe",
    status: "playing",
    tracks: [{ title: "A Song With A Longer Title", artist: "The Painters", album: "Colours", durationMs: 200_000 }],
  });
  await page.waitForSelector(".island[data-view=media-compact]");
  const target = Number(await page.getAttribute(".island", "data-width"));
  assert.ok(target > idleWidth + 40, `the media view is wider than the clock: ${target}`);
  // Until the content is fully shown and the shape has come to its width.
  const samples = await until(
    () => page.evaluate(() => window.__samples),
    (s) => s.length > 0 && s.at(-1).shown > 0.999 && Math.abs(s.at(-1).width - target) < 0.5,
    "the media view at rest",
  );

  const grown = (w) => Math.max(0, Math.min(1, (w - idleWidth) / (target - idleWidth)));
  const ahead = samples.filter((s) => s.shown > grown(s.width) + 0.02);
  assert.deepEqual(ahead, [], "no frame shows the content further than the shape has grown");
  // The fade did happen along the way (the sampling saw it part-way).
  assert.ok(samples.some((s) => s.shown > 0.05 && s.shown < 0.95), "frames with the content part-way in");
  await host.stop();
});
