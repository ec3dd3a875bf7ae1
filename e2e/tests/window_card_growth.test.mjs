// The installer's cards growing in the real window: `tavrel` from build/ (Setup mode) on its own
// X display, watched every few milliseconds while the island grows from the intro pill into the
// ask card and from there into the taller feature picker. The island may grow up to the window's
// bottom edge but never reach it: the 480-pixel window would cut it flat. The picker at rest is
// kept as e2e/test-results/card-growth/picker.png.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createInterface } from "node:readline";
import path from "node:path";

import { XSession, SCREEN, START_WAIT_MS, root } from "../x11.mjs";

const exe = process.env.TAVREL_EXE ?? path.join(root, "build", "tavrel");
const watchExe = path.join(root, "build", "tavrel-edge-watch");
const SHOTS = path.join(root, "e2e", "test-results", "card-growth");
const x = new XSession("card-growth");
let log = "";
let wid;
let info;

before(async () => {
  await x.open();
  const tavrel = x.start(exe, [], { onOutput: (d) => (log += d) });
  tavrel.on("exit", (code, signal) => (log += `\n[tavrel ended: code ${code}, signal ${signal}]\n`));
  try {
    [wid] = await x.until("the window named Tavrel", async () => {
      const ids = await x.windowsNamed("Tavrel");
      return ids.length > 0 && ids;
    });
  } catch (e) {
    throw new Error(`${e.message}\nclicks: ${clicks.join(", ")}\n${log}`);
  }
});

after(() => x.close());

// The island is centred in the window, and the window at the top centre of the screen: a strip
// down the screen's middle sees the island's bottom edge, and is small enough to be read every
// few milliseconds without keeping the X server from drawing (the window's place is known only
// once it shows, after the watch starts).
const STRIP = { x: SCREEN.width / 2 - 12, width: 24 };

/** Starts watching the strip: the samples so far, and a way to stop. */
async function watch() {
  // It ends when told (its input closes); its own limit only bounds a test that never tells it.
  // A loaded machine takes minutes over the rounds below, all of which must be watched.
  const child = x.start(watchExe, [STRIP.x, 0, STRIP.width, SCREEN.height, 1_800_000].map(String), { stdin: "pipe" });
  const samples = [];
  let reads = null;
  let ready;
  const started = new Promise((r) => (ready = r));
  createInterface({ input: child.stdout }).on("line", (line) => {
    if (line === "ready") return ready();
    if (line.startsWith("end ")) return (reads = line.split(" ").slice(1).map(Number));
    const [ms, bottom, run] = line.split(" ").map(Number);
    samples.push({ ms, bottom, run });
  });
  await started;
  const ended = new Promise((r) => child.once("exit", r));
  return {
    samples,
    ended: () => reads !== null,
    stop: async () => {
      child.stdin.end();
      await ended;
      return { samples, reads };
    },
  };
}

// The island's own black, not its soft shadow.
const black = ([r, g, b]) => Math.max(r, g, b) < 24;

// The primary button's blue (#0a84ff), not yet lightened by a hover: its box in screen pixels.
function blueBox(shot) {
  let box = null;
  for (let py = info.y; py < info.y + info.height; py += 2) {
    for (let px = info.x; px < info.x + info.width; px += 2) {
      const [r, g, b] = shot.at(px, py);
      if (!(r < 40 && g > 110 && g < 150 && b > 230)) continue;
      box ??= { left: px, top: py, right: px, bottom: py };
      box.left = Math.min(box.left, px);
      box.right = Math.max(box.right, px);
      box.bottom = Math.max(box.bottom, py);
    }
  }
  return box;
}

/** The primary button and the island's bottom (down the window's middle) once both stand still
 * in two pictures in a row, with the whole button drawn (not a cross-fade's part of one) and,
 * after `previous`, in another row of the window (the next card's button). The web view's first page takes long on a busy machine. */
async function restingButton(what, previous = null, ms = 60000) {
  let last = null;
  return x.until(what, async () => {
    const shot = await x.screenshot();
    let button = blueBox(shot);
    if (button && (button.bottom - button.top < 34 || button.right - button.left < 150)) button = null;
    let bottom = info.y + info.height - 1;
    while (bottom > info.y && !black(shot.at(SCREEN.width / 2, bottom))) bottom--;
    const now = JSON.stringify({ button, bottom });
    const moved = !previous || Math.abs(button?.top - previous.top) > 20;
    const settled = button && now === last && moved;
    last = now;
    return settled && button;
  }, ms);
}

const centre = (b) => [(b.left + b.right) >> 1, (b.top + b.bottom) >> 1];

const clicks = [];
async function click(at, what) {
  await x.pointerAt(...at, false, `the pointer over ${what}`);
  clicks.push(`${what} at ${at}`);
  await x.run("xdotool", ["click", "1"]);
}

test("the ask card and the feature picker grow inside the window, never cut at its bottom", async () => {
  try {
    // Started as soon as the window exists, before it shows: the first card's growth from the
    // intro pill is seen as far as the window shows it (a slow first paint may hide its start).
    const w = await watch();
    info = await x.placedWindow(wid);
    assert.equal(info.x + info.width / 2, SCREEN.width / 2, "the window is centred, over the strip watched");
    const lastRow = info.y + info.height - 1;
    const uncut = () => {
      const cut = w.samples.filter((s) => s.bottom >= lastRow);
      assert.deepEqual(cut, [], `the island reached the window's bottom row ${lastRow}: ${JSON.stringify(w.samples)}`);
    };
    let ask = await restingButton("the ask card's Continue button", null, START_WAIT_MS);
    clicks.push(`(Continue seen at ${JSON.stringify(ask)})`);
    uncut();
    const askBottom = w.samples.at(-1).bottom;
    // On a busy machine the web view draws few frames while a spring runs: the picker grows again
    // (Back, then Continue) until frames on the way of a growth have been seen.
    let growing = w.samples.filter((s) => s.bottom > info.y + 46 && s.bottom < askBottom - 4);
    let pickerBottom = null;
    // Pictures of the whole screen are only taken once the strip has seen the island arrive: a
    // loaded X server that is asked for them mid-growth draws even fewer of its frames.
    const bottomNow = () => {
      assert.equal(w.ended(), false, "the watch ended before the test");
      return w.samples.at(-1).bottom;
    };
    for (let round = 0; round < 20; round++) {
      const from = w.samples.length;
      await click(centre(ask), "Continue");
      await x.until("the island to grow into the picker", async () => bottomNow() > askBottom + 40, 60000);
      const install = await restingButton("the picker's Install button", ask);
      clicks.push(`(Install seen at ${JSON.stringify(install)})`);
      uncut();
      pickerBottom = w.samples.at(-1).bottom;
      growing = growing.concat(w.samples.slice(from).filter((s) => s.bottom > askBottom + 4 && s.bottom < pickerBottom - 4));
      if (growing.length >= 2) break;
      // Back shares the action row with Install, to its left.
      const back = centre(install);
      back[0] -= install.right - install.left + 8;
      await click(back, "Back");
      await x.until("the island to shrink into the ask card", async () => bottomNow() < pickerBottom - 40, 60000);
      ask = await restingButton("the ask card's Continue button again", install);
      clicks.push(`(Continue seen at ${JSON.stringify(ask)})`);
      uncut();
    }
    const { samples, reads } = await w.stop();
    mkdirSync(SHOTS, { recursive: true });
    await x.run("import", ["-window", "root", "-crop", `${info.width}x${info.height}+${info.x}+${info.y}`, "+repage", path.join(SHOTS, "picker.png")]);

    const seen = JSON.stringify(samples);
    uncut();
    // The watch counts by what it saw of the growth, not by how often it read: both the reader
    // and the web view slow down together on a busy machine, and each frame stays on screen
    // until the next, so a frame missed is one shorter than a read, drawn only when both run fast.
    const pace = reads && `read ${reads[0]} times in ${reads[1]} ms`;
    assert.ok(askBottom > info.y + 200 && pickerBottom > askBottom + 40, `the ask card ends at ${askBottom}, the picker at ${pickerBottom}: ${seen}`);
    assert.ok(growing.length >= 2, `growths seen on their way (${pace}): ${seen}`);
  } catch (e) {
    throw new Error(`${e.message}\nclicks: ${clicks.join(", ")}\n${log}`);
  }
});
