// The real window: `tavrel` on its own X display, checked from outside the way a window
// manager and a user see it. The copy in build/ lies outside the install folder, so it starts
// in Setup mode.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";

import { XSession, BACKDROP, delay, root } from "../x11.mjs";

const exe = process.env.TAVREL_EXE ?? path.join(root, "build", "tavrel");
const x = new XSession("window");
let tavrel;
let log = "";
let wid;

before(async () => {
  await x.open();
  tavrel = x.start(exe, [], { onOutput: (d) => (log += d) });
  tavrel.on("exit", (code, signal) => (log += `\n[tavrel ended: code ${code}, signal ${signal}]\n`));
  try {
    [wid] = await x.until("the window named Tavrel", async () => {
      const ids = await x.windowsNamed("Tavrel");
      return ids.length > 0 && ids;
    });
    await x.placedWindow(wid);
  } catch (e) {
    throw new Error(`${e.message}\n${log}`);
  }
});

after(() => x.close());

test("one window named Tavrel, 640 x 480, with a transparent visual and the icon", async () => {
  assert.deepEqual(await x.windowsNamed("Tavrel"), [wid]);
  const info = await x.xwininfo(wid);
  assert.equal(info.width, 640);
  assert.equal(info.height, 480);
  assert.equal(info.depth, 32, "an RGBA visual");
  assert.match(await x.xprop(wid, "_NET_WM_NAME"), /= "Tavrel"$/m);
  assert.match(await x.xprop(wid, "WM_CLASS"), /= "tavrel", "Tavrel"$/m);
  assert.match(await x.xprop(wid, "_NET_WM_ICON"), /Icon \(32 x 32\)/);
});

test("no frame, above others, no taskbar button; it can be moved and closed, nothing more", async () => {
  const state = await x.xprop(wid, "_NET_WM_STATE");
  assert.match(state, /_NET_WM_STATE_ABOVE/);
  assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
  assert.match(state, /_NET_WM_STATE_SKIP_PAGER/);
  // Motif hints: flags (1 functions, 2 decorations), functions, decorations.
  const motif = (await x.xprop(wid, "_MOTIF_WM_HINTS"))
    .match(/=\s*(.*)$/m)[1]
    .split(",")
    .map((v) => Number(v));
  assert.equal(motif[0] & 3, 3, "functions and decorations are both given");
  assert.equal(motif[2], 0, "no decorations");
  const MOVE = 0x4;
  const CLOSE = 0x20;
  assert.equal(motif[1], MOVE | CLOSE, "no resize, minimise or maximise");
  const hints = await x.xprop(wid, "WM_NORMAL_HINTS");
  assert.match(hints, /minimum size: 640 by 480/);
  assert.match(hints, /maximum size: 640 by 480/);
});

test("shown without taking the keyboard focus, nor offering it to a click", async () => {
  // A window manager gives no focus to a window that maps with user time 0, nor to one that
  // says it takes no input; the window takes the keyboard itself when it needs it.
  assert.match(await x.xprop(wid, "_NET_WM_USER_TIME"), /= 0$/m);
  assert.match(await x.xprop(wid, "WM_HINTS"), /accepts input or input focus: False/);
});

test("created hidden, then shown once", async () => {
  const hex = `0x${Number(wid).toString(16)}`;
  const created = x.rootLog.indexOf(`window ${hex}, (`);
  const events = (kind) => [...x.rootLog.matchAll(new RegExp(`${kind} event[^\\n]*\\n[^\\n]*window ${hex},`, "g"))];
  assert.ok(created >= 0, `the window's creation was seen:\n${x.rootLog}`);
  const maps = events("MapNotify");
  assert.equal(maps.length, 1, "mapped exactly once");
  assert.ok(maps[0].index > created, "mapped after it was created");
  assert.equal(events("UnmapNotify").length, 0);
});

test("clear areas of the page show the desktop beneath", async () => {
  const info = await x.xwininfo(wid);
  // Once the page has drawn, so an empty window cannot pass for a transparent one. The web
  // view's first page takes long on a busy machine.
  const box = await x.until("the page to draw", () => drawnBox(info));
  const shot = await x.screenshot();
  const middle = [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)];
  assert.notDeepEqual(shot.at(...middle), BACKDROP, `the island is drawn at ${middle}`);
  // The bottom corners: the page never paints there.
  for (const [px, py] of [
    [info.x + 4, info.y + info.height - 4],
    [info.x + info.width - 4, info.y + info.height - 4],
  ]) {
    assert.deepEqual(shot.at(px, py), BACKDROP, `pixel at ${px},${py}`);
  }
});

// Where the page draws in the window's top band (the island), as a box in screen pixels;
// nothing while the page draws nothing there.
async function drawnBox(info) {
  const shot = await x.screenshot();
  let box = null;
  for (let py = info.y; py < info.y + 160; py++) {
    for (let px = info.x; px < info.x + info.width; px++) {
      const [r, g, b] = shot.at(px, py);
      if (r === BACKDROP[0] && g === BACKDROP[1] && b === BACKDROP[2]) continue;
      box ??= { left: px, top: py, right: px, bottom: py };
      box.left = Math.min(box.left, px);
      box.right = Math.max(box.right, px);
      box.bottom = Math.max(box.bottom, py);
    }
  }
  return box;
}

test("the page draws at the top of the window, centred", async () => {
  const info = await x.xwininfo(wid);
  const box = await x.until("the page to draw", () => drawnBox(info));
  const centre = (box.left + box.right) / 2;
  assert.ok(Math.abs(centre - (info.x + info.width / 2)) <= 2, `centred: ${JSON.stringify(box)}`);
  assert.ok(box.top <= info.y + 16, `at the top: ${JSON.stringify(box)}`);
});

test("click-through: the pointer passes through except over what the page reports", async () => {
  const info = await x.xwininfo(wid);
  await x.pointerAt(info.x + 10, info.y + 470, true, "click-through on below the island");
  // The page reports the rectangle it draws in as the hit region.
  const box = await x.until("the page to draw", () => drawnBox(info));
  const inside = [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)];
  await x.pointerAt(...inside, false, `click-through off over the island at ${inside}`);
  await x.pointerAt(info.x + 10, info.y + 470, true, "click-through on again after leaving it");
});

// The blue primary button's box in screen pixels (Continue, then Install), or null.
function blueBox(shot, info) {
  let box = null;
  for (let py = info.y; py < info.y + info.height; py += 2) {
    for (let px = info.x; px < info.x + info.width; px += 2) {
      const [r, g, b] = shot.at(px, py);
      if (!(r < 30 && g > 110 && g < 150 && b > 230)) continue;
      box ??= { left: px, top: py, right: px, bottom: py };
      box.left = Math.min(box.left, px);
      box.right = Math.max(box.right, px);
      box.bottom = Math.max(box.bottom, py);
    }
  }
  return box;
}

test("the feature picker fits the window, its buttons and bottom edge on screen", async () => {
  const info = await x.xwininfo(wid);
  const next = await x.until("the install card's Continue button", async () => blueBox(await x.screenshot(), info));
  const at = [(next.left + next.right) >> 1, (next.top + next.bottom) >> 1];
  await x.pointerAt(...at, false, `the window to take the pointer over Continue at ${at}`);
  await x.run("xdotool", ["click", "1"]);
  // The picker is taller than the card before it and grows on a spring, which may reach past
  // its rest on the way; on a busy machine the picture can also stand still for a moment in the
  // middle of it. So the check waits for the state it checks: the picker standing still over
  // three readings with its island above the window's bottom edge and the Install button inside.
  // A picker that comes to rest too tall never gets there and fails with its last readings
  // (a screenshot can take seconds on a busy machine, hence the long wait).
  const readings = [];
  const fits = (r) =>
    r.bottom != null && r.bottom > next.bottom + 40 && r.bottom < info.y + info.height - 2 &&
    r.install != null && r.install.bottom < r.bottom - 8;
  await x.until("the picker at rest inside the window, its Install button inside the island", async () => {
    const shot = await x.screenshot();
    const midX = info.x + info.width / 2;
    let bottom = null;
    for (let py = info.y + info.height - 1; py > info.y && bottom == null; py--) {
      const [r, g, b] = shot.at(midX, py);
      if (r === 0 && g === 0 && b === 0) bottom = py;
    }
    readings.push(JSON.stringify({ bottom, install: blueBox(shot, info) }));
    const recent = readings.slice(-3);
    const rest = recent.length === 3 && recent.every((r) => r === recent[0]) && fits(JSON.parse(recent[0]));
    if (!rest) await delay(200);
    return rest;
  }, 90000).catch((e) => {
    throw new Error(`${e.message}; the last readings: ${readings.slice(-6).join(" ")}`);
  });
});

test("SIGTERM ends the program", async () => {
  assert.equal(tavrel.exitCode, null, `still running:\n${log}`);
  const ended = new Promise((resolve) => tavrel.once("exit", (code, signal) => resolve({ code, signal })));
  tavrel.kill("SIGTERM");
  assert.equal((await ended).signal, "SIGTERM");
});
