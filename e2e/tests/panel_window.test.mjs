// The panel in the real window: `tavrel`, installed (App mode) on its own X display with a
// session bus of the test's own, opened with a click as a user opens it. Its Focus tab draws the
// Pomodoro chip's tomato in colour, and with a track playing its transport draws Previous as the
// mirror of Next. Screenshots go to e2e/test-results/panel-window/.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import path from "node:path";

import { XSession, BACKDROP, root } from "../x11.mjs";

const build = path.join(root, "build");
const exe = process.env.TAVREL_EXE ?? path.join(build, "tavrel");
const SHOTS = path.join(root, "e2e", "test-results", "panel-window");
const x = new XSession("panel-window");
const bus = path.join(x.home, "bus");
let log = "";
let info;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  await x.open({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${bus}` });
  x.start("dbus-daemon", ["--session", "--nofork", `--address=unix:path=${bus}`]);
  await x.until("the session bus", async () => existsSync(bus));
  const folder = path.join(x.home, "data", "Programs", "Tavrel");
  mkdirSync(folder, { recursive: true });
  copyFileSync(exe, path.join(folder, "Tavrel.exe"));
  const tavrel = x.start(path.join(folder, "Tavrel.exe"), [], { onOutput: (d) => (log += d) });
  tavrel.on("exit", (code, signal) => (log += `\n[tavrel ended: code ${code}, signal ${signal}]\n`));
  try {
    // A busy machine starts the program and its web view slowly.
    const [wid] = await x.until("the window named Tavrel", async () => {
      const ids = await x.windowsNamed("Tavrel");
      return ids.length > 0 && ids;
    });
    info = await x.placedWindow(wid);
  } catch (e) {
    throw new Error(`${e.message}\n${log}`);
  }
});

after(() => x.close());

// The island's own black, not its soft shadow.
const black = ([r, g, b]) => Math.max(r, g, b) < 24;

/** The island's box in screen pixels in `shot` (the black in the window's top part), or null. */
function islandBox(shot) {
  let box = null;
  for (let py = info.y; py < info.y + info.height; py += 2) {
    for (let px = info.x; px < info.x + info.width; px += 2) {
      if (!black(shot.at(px, py))) continue;
      box ??= { left: px, top: py, right: px, bottom: py };
      box.left = Math.min(box.left, px);
      box.right = Math.max(box.right, px);
      box.bottom = Math.max(box.bottom, py);
    }
  }
  return box;
}

/** The island once it stands still in two pictures in a row and `ok` holds for its box. */
async function restingIsland(what, ok) {
  let last = null;
  return x
    .until(what, async () => {
      const shot = await x.screenshot();
      const box = islandBox(shot);
      const steady = box && last && JSON.stringify(box) === JSON.stringify(last) && ok(box);
      last = box;
      return steady && { box, shot };
    })
    .catch(async (e) => {
      await keep(`${what.replace(/\W+/g, "-")}-failed`);
      throw new Error(`${e.message}; the island last at ${JSON.stringify(last)}\n${log}`);
    });
}

async function keep(name) {
  await x.run("import", ["-window", "root", "-crop", `${info.width}x${info.height}+${info.x}+${info.y}`, "+repage", path.join(SHOTS, `${name}.png`)]);
}

/** Clicks the island's middle once the window takes the pointer there, and waits for the panel. */
async function openPanel(closed) {
  const at = [(closed.left + closed.right) >> 1, (closed.top + closed.bottom) >> 1];
  await x.pointerAt(...at, false, `the window to take the pointer over the island at ${at}`);
  await x.run("xdotool", ["click", "1"]);
  return restingIsland("the open panel", (b) => b.bottom - b.top > 150);
}

/** Leaves the panel and waits for it to close by itself. */
async function closePanel() {
  await x.pointerAt(info.x + 10, info.y + info.height - 10, true, "the pointer away from the panel");
  return restingIsland("the closed panel", (b) => b.bottom - b.top < 60);
}

test("the Focus tab draws the Pomodoro chip's tomato in colour", async () => {
  const idle = await restingIsland("the idle island", (b) => b.bottom - b.top < 60);
  await openPanel(idle.box);
  // The tomato's red: the chip's own text and ground are orange, and nothing else on the tab is
  // red. Its content fades in after the panel has grown. The panel is found anew in each
  // picture: two pictures alike on a busy machine may both hold it part of the way grown.
  const redPixels = (shot) => {
    const box = islandBox(shot);
    if (!box) return 0;
    let red = 0;
    for (let py = box.top; py <= box.bottom; py++) {
      for (let px = box.left; px <= box.right; px++) {
        const [r, g, b] = shot.at(px, py);
        if (r > 170 && g < 80 && b < 80) red++;
      }
    }
    return red;
  };
  let red = 0;
  await x.until("the tomato", async () => (red = redPixels(await x.screenshot())) >= 20, 120000).catch(() => {});
  await keep("focus-tab");
  assert.ok(red >= 20, `red pixels of the tomato: ${red}`);
  await closePanel();
});

/** The box of the bright pixels (the white line icons) in columns `from`..`to`, in the lowest
 * band of the panel that holds any: the transport row. */
function iconBox(shot, panel, from, to) {
  const bright = (px, py) => Math.min(...shot.at(px, py)) > 150;
  const rowHas = (py) => {
    for (let px = from; px <= to; px++) if (bright(px, py)) return true;
    return false;
  };
  let bottom = panel.bottom;
  while (bottom > panel.top && !rowHas(bottom)) bottom--;
  let top = bottom;
  while (top > panel.top && rowHas(top - 1)) top--;
  let left = to;
  let right = from;
  for (let py = top; py <= bottom; py++) {
    for (let px = from; px <= to; px++) {
      if (!bright(px, py)) continue;
      left = Math.min(left, px);
      right = Math.max(right, px);
    }
  }
  return { left, top, right, bottom };
}

/** The brightest sample in box `b`. */
function peak(shot, b) {
  let most = 0;
  for (let py = b.top; py <= b.bottom; py++) for (let px = b.left; px <= b.right; px++) most = Math.max(most, ...shot.at(px, py));
  return most;
}

/** Mean difference of brightness between two boxes of the same size; `mirror` flips the second. */
function difference(shot, a, b, mirror) {
  const width = Math.max(a.right - a.left, b.right - b.left) + 1;
  const height = Math.max(a.bottom - a.top, b.bottom - b.top) + 1;
  const lum = (px, py) => {
    const [r, g, bl] = shot.at(px, py);
    return (r + g + bl) / 3;
  };
  let sum = 0;
  for (let dy = 0; dy < height; dy++) {
    for (let dx = 0; dx < width; dx++) {
      const bx = mirror ? b.left + (width - 1 - dx) : b.left + dx;
      sum += Math.abs(lum(a.left + dx, a.top + dy) - lum(bx, b.top + dy));
    }
  }
  return sum / (width * height);
}

test("with a track playing, the panel's Previous button is the mirror of its Next button", async () => {
  // A panel the test before left open (had it failed) closes once the pointer is away.
  await x.pointerAt(info.x + 10, info.y + info.height - 10, true, "the pointer away from the island");
  const idle = await restingIsland("the idle island", (b) => b.bottom - b.top < 60 && b.right - b.left < 200);
  x.start(path.join(build, "tavrel-fake-player"), ["tavreltest", "Window Song", "Ada"], { stdin: "pipe" });
  const media = await restingIsland("the media view", (b) => b.right - b.left > idle.box.right - idle.box.left + 60);
  await openPanel(media.box);
  // The transport is centred: Previous left of the middle, Next right of it, past the main button.
  // Its content fades in after the panel has grown (found anew in each picture, as above): the
  // icons count once they are drawn in full white and stand still.
  let last = null;
  const { shot, previous, next } = await x.until("the transport's icons drawn", async () => {
    const shot = await x.screenshot();
    const box = islandBox(shot);
    if (!box) return false;
    const mid = (box.left + box.right) >> 1;
    const icons = { previous: iconBox(shot, box, mid - 100, mid - 40), next: iconBox(shot, box, mid + 40, mid + 100) };
    const now = JSON.stringify(icons);
    const white = Object.values(icons).every((b) => peak(shot, b) >= 240);
    const steady = now === last && white;
    last = now;
    return steady && { shot, ...icons };
  }, 30000);
  await keep("media-panel");
  for (const [name, b] of [["Previous", previous], ["Next", next]]) {
    const w = b.right - b.left + 1;
    const h = b.bottom - b.top + 1;
    assert.ok(w >= 12 && w <= 30 && h >= 12 && h <= 30, `the ${name} icon ${JSON.stringify(b)}`);
  }
  assert.ok(Math.abs(previous.top - next.top) <= 1, `one row: ${JSON.stringify({ previous, next })}`);
  const mirrored = difference(shot, previous, next, true);
  const same = difference(shot, previous, next, false);
  assert.ok(mirrored < 25, `Previous drawn as Next mirrored (mean difference ${mirrored.toFixed(1)})`);
  assert.ok(same > 2 * mirrored + 20, `Previous differs from Next (mean difference ${same.toFixed(1)}, mirrored ${mirrored.toFixed(1)})`);
});
