// The real window in App mode from its map until the page first paints: it must show the
// desktop beneath (clear), never a stale copy of some other part of the screen. A magenta
// marker window in the screen's top-left corner makes such a copy visible wherever it lands.
// The window is created at the screen's origin and placed once it shows, so what the X server
// puts in it at the map is what a slow first paint leaves in view after that move.

import { test, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import path from "node:path";

import { Hopeless, SCREEN, START_WAIT_MS, XSession, root } from "../x11.mjs";

const exe = process.env.TAVREL_EXE ?? path.join(root, "build", "tavrel");
const x = new XSession("window-first-paint");
after(() => x.close());

const MARKER = { width: 300, height: 200 };
let tavrel;
let wid;
let log = "";
const isMarker = ([r, g, b]) => r > 200 && g < 60 && b > 200;
const isBlack = ([r, g, b]) => r === 0 && g === 0 && b === 0;

// Outside the marker itself: pixels of the marker's colour, and whether anything black (the
// island) is drawn yet.
function look(shot) {
  let copied = 0;
  let painted = false;
  for (let y = 0; y < shot.height; y += 2) {
    for (let px = y < MARKER.height + 4 ? MARKER.width + 4 : 0; px < shot.width; px += 2) {
      const p = shot.at(px, y);
      if (isMarker(p)) copied++;
      else if (isBlack(p)) painted = true;
    }
  }
  return { copied, painted };
}

test("from map to the page's first paint the window shows the desktop beneath it", async () => {
  await x.open();
  x.start("display", ["-geometry", "+0+0", "-size", `${MARKER.width}x${MARKER.height}`, "-title", "marker", "xc:#ff00ff"]);
  await x.until("the marker", async () => isMarker((await x.screenshot()).at(10, 10)));

  const folder = path.join(x.home, "data", "Programs", "Tavrel");
  mkdirSync(folder, { recursive: true });
  const installed = path.join(folder, "Tavrel.exe");
  copyFileSync(exe, installed);
  tavrel = x.start(installed, [], { onOutput: (d) => (log += d) });
  tavrel.on("exit", (code, signal) => (log += `\n[tavrel ended: code ${code}, signal ${signal}]\n`));

  // The window is made once the program has started, which a busy machine takes long over.
  [wid] = await x.until("the window named Tavrel", async () => {
    if (tavrel.exitCode !== null || tavrel.signalCode !== null) throw new Hopeless(`the program ended\n${log}`);
    const ids = await x.windowsNamed("Tavrel");
    return ids.length > 0 && ids;
  });
  const mapped = () => new RegExp(`MapNotify[^\\n]*\\n[^\\n]*window 0x0*${Number(wid).toString(16)}\\b`).test(x.rootLog);

  // Screenshots as fast as they come until the island shows: each one taken while the window
  // is mapped must show no copy of the marker.
  const deadline = Date.now() + START_WAIT_MS;
  let before = 0;
  const faults = [];
  for (;;) {
    const isMapped = mapped();
    const { copied, painted } = look(await x.screenshot());
    if (painted) break;
    if (isMapped) {
      before++;
      if (copied > 0) faults.push(copied);
    }
    if (Date.now() > deadline) throw new Error(`the island never painted\n${log}`);
  }
  assert.ok(before > 0, "at least one look between the map and the first paint");
  assert.deepEqual(faults, [], `${faults.length} of ${before} looks before the first paint showed a copy of the marker`);
});

test("mapped at the origin and moved before it paints, the window still shows the desktop beneath", async () => {
  // The program is stopped, so nothing of its own can paint: every pixel in the window is what
  // the X server gives a freshly mapped window, as at start-up when the first paint is slow.
  const { x: left, y: top } = await x.xwininfo(wid);
  assert.ok(left >= MARKER.width, `the island window is placed clear of the marker (x ${left})`);
  const id = String(wid);
  tavrel.kill("SIGSTOP");
  let shot;
  try {
    await x.run("xdotool", ["windowunmap", "--sync", id]);
    await x.run("xdotool", ["windowmove", "--sync", id, "0", "0"]);
    await x.run("xdotool", ["windowmap", "--sync", id]);
    await x.run("xdotool", ["windowmove", "--sync", id, String(left), String(top)]);
    // The compositor takes the X server's changes in order: once it draws a window mapped
    // after the moves, it has drawn the moved window too.
    const sentinel = { x: SCREEN.width - 30, y: SCREEN.height - 30 };
    x.start("display", ["-geometry", `+${sentinel.x}+${sentinel.y}`, "-size", "20x20", "-title", "sentinel", "xc:#00ffff"]);
    shot = await x.until("the compositor to draw what came after the moves", async () => {
      const s = await x.screenshot();
      const [r, g, b] = s.at(sentinel.x + 10, sentinel.y + 10);
      return r < 40 && g > 220 && b > 220 && s;
    });
  } finally {
    tavrel.kill("SIGCONT");
  }
  assert.equal(look(shot).copied, 0, "marker pixels copied into the window");
});
