// Now-playing media in Chromium against the real native side: a track scripted on the host's
// simulated media session reaches the page as "media-art" then "media", the bar shows its title
// and art in an accent taken from the art, the panel's buttons drive the session through
// media_command, and synced lyrics from a routed lyrics service follow the position.
// Screenshots go to e2e/test-results/media/.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { resolve } from "node:path";
import { deflateSync } from "node:zlib";
import { after, before, test } from "node:test";
import { closeAll, openPage, startHost, until } from "../harness.mjs";

const SHOTS = resolve(import.meta.dirname, "../test-results/media");
const LYRICS = "https://lrclib.net";

// The browser first: a page still running could otherwise post to a host that has ended.
after(async () => {
  await page?.context().browser()?.close();
  await closeAll();
});

/** A box once it has kept its place over two looks (the island springs to its size). */
async function settledBox(locator) {
  let last = null;
  return until(
    async () => {
      const box = await locator.boundingBox();
      const same = last && box && ["x", "y", "width", "height"].every((k) => Math.abs(box[k] - last[k]) < 0.5);
      last = box;
      return same ? box : null;
    },
    (box) => box !== null,
    "a settled box",
  );
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** A `size` x `size` RGB PNG; `pixel(x, y)` gives [r, g, b]. */
function png(size, pixel) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 2, 0, 0, 0], 8); // 8-bit RGB, no interlace
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x++) row.set(pixel(x, y), 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Mostly dodger blue (hue 210, full saturation) with a grey border, which weighs nothing.
const ART = png(16, (x, y) => (x < 2 || y < 2 ? [128, 128, 128] : [30, 144, 255]));
const ART_ACCENT = "hsl(210, 100%, 66%)";

const LRC = ["[00:00.00]First line", "[00:03.00]Second line", "[00:06.00]Third line", "[00:09.00]Fourth line"].join("\n");
const TRACKS = [
  { title: "Blue Song", artist: "The Painters", album: "Colours", durationMs: 200_000, art: { data: ART.toString("base64"), type: "image/png" } },
  { title: "Second Song", artist: "The Painters", album: "Colours", durationMs: 120_000 },
];

let host;
let page;
const lyricsAsked = [];

const events = (name) => host.messages().filter((m) => m.kind === "event" && m.event === name);
const windowState = async () => (await host.control("state")).windows[0];

/** The transport calls the session received since the last look. */
const takeCalls = () => host.control("media-calls", { clear: true });

/** What the browser makes of a CSS colour, for comparing with computed styles. */
const computed = (colour) =>
  page.evaluate((c) => {
    const probe = document.createElement("div");
    probe.style.color = c;
    document.body.append(probe);
    const value = getComputedStyle(probe).color;
    probe.remove();
    return value;
  }, colour);

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  host = await startHost({ installed: true });
  ({ page } = await openPage(host));
  await page.route(`${LYRICS}/api/**`, (route) => {
    const url = new URL(route.request().url());
    lyricsAsked.push(url);
    const title = url.searchParams.get("track_name");
    if (url.pathname === "/api/get" && title === "Blue Song") {
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ syncedLyrics: LRC }) });
    }
    if (url.pathname === "/api/get") return route.fulfill({ status: 404, contentType: "application/json", body: "{}" });
    return route.fulfill({ status: 200, contentType: "application/json", body: "[]" });
  });
  await page.waitForSelector(".island[data-view=idle]");
});

test("a scripted track reaches the page as art, then media, and the bar shows it", async () => {
  await host.control("media-open", { source: "Spotify.exe", status: "paused", tracks: TRACKS });

  const art = await host.waitFor((l) => l.kind === "page" && l.message.event === "media-art");
  const media = await host.waitFor((l) => l.kind === "page" && l.message.event === "media" && l.message.payload !== null);
  assert.ok(host.lines.indexOf(art) < host.lines.indexOf(media), "media-art comes before media");
  const key = "Spotify.exe|Blue Song|The Painters";
  assert.deepEqual(art.message.payload, { key, url: `data:image/png;base64,${ART.toString("base64")}` });
  assert.deepEqual(Object.keys(media.message.payload), ["key", "title", "artist", "album", "source", "playing", "positionMs", "durationMs"]);
  assert.deepEqual(
    { ...media.message.payload, positionMs: 0 },
    { key, title: "Blue Song", artist: "The Painters", album: "Colours", source: "Spotify.exe", playing: false, positionMs: 0, durationMs: 200000 },
  );

  // The lyrics switch is off by default, so the bar shows the title.
  await page.waitForSelector(".media-compact .media-compact-title");
  assert.equal(await page.textContent(".media-compact-title"), "Blue Song");
  const src = await page.getAttribute(".media-compact .art-thumb img", "src");
  assert.equal(src, art.message.payload.url);

  // The accent from the real image colours the equaliser.
  const accent = await computed(ART_ACCENT);
  await until(
    () => page.evaluate(() => getComputedStyle(document.querySelector(".media-compact .eq-bar")).backgroundColor),
    (c) => c === accent,
    "the equaliser in the art's accent",
  );
  await page.waitForTimeout(600); // the art's fade-in
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "compact.png") });
  // Paused, the bars rest: nothing loops in them.
  assert.deepEqual(await page.evaluate(() => document.querySelector(".media-compact .eq").getAnimations({ subtree: true }).length), 0);
});

test("the panel's buttons drive the session through media_command", async () => {
  await takeCalls();
  // Over the island the native side takes clicks and the page hears it is hovered, so the
  // panel stays open.
  const w = await windowState();
  const box = await page.locator(".island").boundingBox();
  await host.control("cursor", { x: w.x + (box.x + box.width / 2) * w.scale, y: w.y + (box.y + box.height / 2) * w.scale });
  await until(async () => (await windowState()).ignoreCursorEvents, (v) => v === false, "the island takes clicks");
  await page.locator(".island").click();
  await page.waitForSelector(".media-detail .transport");
  assert.equal(await page.textContent(".media-detail .media-title"), "Blue Song");
  assert.equal(await page.textContent(".media-detail .media-player"), "Spotify");

  const toggleIcon = () => page.innerHTML(".media-detail [data-action=toggle]");
  const playIcon = await toggleIcon();
  await page.click(".media-detail [data-action=toggle]");
  await until(() => host.control("media-state"), (s) => s.status === "playing", "the session playing");
  // The fresh "media" after the command turns the play button into a pause button.
  await until(toggleIcon, (icon) => icon !== playIcon, "the pause icon");

  await page.click(".media-detail [data-action=next]");
  await until(() => host.control("media-state"), (s) => s.track.title === "Second Song", "the next track");
  await page.waitForFunction(() => document.querySelector(".media-detail .media-title")?.textContent === "Second Song");

  await page.click(".media-detail [data-action=previous]");
  await until(() => host.control("media-state"), (s) => s.track.title === "Blue Song", "the previous track");
  // The bar seeks within the duration the page was last told.
  await page.waitForFunction(() => document.querySelector(".media-detail .media-title")?.textContent === "Blue Song");

  // A click three quarters along the bar seeks to three quarters of the 200 s track.
  const bar = await settledBox(page.locator("[data-testid=seek-bar]"));
  await page.mouse.click(bar.x + bar.width * 0.75, bar.y + bar.height / 2);
  await until(() => host.control("media-state"), (s) => Math.abs(s.positionMs - 150_000) < 1000, "the seek");

  const calls = await takeCalls();
  assert.deepEqual(calls.map((c) => c.call), ["toggle_play_pause", "skip_next", "skip_previous", "change_playback_position"]);
  assert.ok(calls.every((c) => c.ok));
  assert.ok(Math.abs(calls[3].positionMs - 150_000) < 1000, `seek to ${calls[3].positionMs}`);

  // A failing call changes nothing; the page still gets the state as it is.
  await host.control("media-fail", { call: "skip_next", times: 1 });
  await page.click(".media-detail [data-action=next]");
  await until(takeCalls, (c) => c.length === 1, "the failed call").then((c) => assert.deepEqual(c, [{ call: "skip_next", ok: false }]));
  assert.equal((await host.control("media-state")).track.title, "Blue Song");
});

test("synced lyrics from the lyrics service follow the position", async () => {
  const asked = lyricsAsked.find((u) => u.pathname === "/api/get" && u.searchParams.get("track_name") === "Blue Song");
  assert.ok(asked, "the lyrics service was asked for the track");
  assert.deepEqual(Object.fromEntries(asked.searchParams), {
    track_name: "Blue Song",
    artist_name: "The Painters",
    album_name: "Colours",
    duration: "200",
  });

  // Paused at 1 s: the first line.
  await host.control("media-playback", { status: "paused", positionMs: 1000 });
  const lyricsButton = page.locator(".media-detail .media-lyrics-btn");
  await until(() => lyricsButton.isEnabled(), (v) => v, "the lyrics button enabled");
  await lyricsButton.click();
  await page.waitForSelector(".lyrics-view .lyrics-line");
  const current = () => page.evaluate(() => document.querySelector(".lyrics-line[data-current]")?.textContent ?? null);
  await until(current, (t) => t === "First line", "the first line");

  // The player jumps: the native side sends the drift, and the current line moves with it.
  await host.control("media-playback", { positionMs: 6500 });
  await until(current, (t) => t === "Third line", "the third line");

  // Playing from 2.5 s, the next line comes by itself.
  await host.control("media-playback", { status: "playing", positionMs: 2500 });
  await until(current, (t) => t === "Second line", "the second line", 3000);
  await page.waitForTimeout(800); // the column's spring
  await page.locator(".island").screenshot({ path: resolve(SHOTS, "detail.png") });
  await host.control("media-playback", { status: "paused" });
});

test("closing the session clears the media view", async () => {
  await host.control("media-close");
  await host.waitFor((l) => l.kind === "page" && l.message.event === "media" && l.message.payload === null);
  await page.waitForSelector(".media-detail", { state: "detached" });
  assert.equal(events("media").at(-1).payload, null);
});
