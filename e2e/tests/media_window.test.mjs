// Now playing in the real window: `tavrel`, installed (App mode) on its own X display, follows a
// media player on a session bus of the test's own, as it follows the desktop's players.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import path from "node:path";

import { XSession, BACKDROP, root } from "../x11.mjs";

const build = path.join(root, "build");
const x = new XSession("media-window");
const bus = path.join(x.home, "bus");
let log = "";
let wid;

// The width of what the page draws in the window's top band, in screen pixels; 0 for nothing.
async function drawnWidth(info) {
  const shot = await x.screenshot();
  let left = Infinity;
  let right = -Infinity;
  for (let py = info.y; py < info.y + 120; py += 2) {
    for (let px = info.x; px < info.x + info.width; px++) {
      const [r, g, b] = shot.at(px, py);
      if (r === BACKDROP[0] && g === BACKDROP[1] && b === BACKDROP[2]) continue;
      left = Math.min(left, px);
      right = Math.max(right, px);
    }
  }
  return right >= left ? right - left + 1 : 0;
}

before(async () => {
  await x.open({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${bus}` });
  x.start("dbus-daemon", ["--session", "--nofork", `--address=unix:path=${bus}`]);
  await x.until("the session bus", async () => existsSync(bus));

  const folder = path.join(x.home, "data", "Programs", "Tavrel");
  mkdirSync(folder, { recursive: true });
  copyFileSync(path.join(build, "tavrel"), path.join(folder, "Tavrel.exe"));
  const tavrel = x.start(path.join(folder, "Tavrel.exe"), [], { onOutput: (d) => (log += d) });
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

test("a playing track on the bus takes the island over, and it goes back when the player quits", async () => {
  const info = await x.xwininfo(wid);
  const idle = await x.until("the idle island", () => drawnWidth(info));
  // The idle clock, with its shadow.
  assert.ok(idle > 0 && idle < 240, `idle width ${idle}`);

  const player = x.start(path.join(build, "tavrel-fake-player"), ["tavreltest", "Window Song", "Ada"], {
    stdin: "pipe",
  });
  const wide = await x.until("the media view", async () => {
    const w = await drawnWidth(info);
    return w > idle + 60 && w;
  });
  assert.ok(wide > idle + 60, `media width ${wide}`);

  player.stdin.end();
  await x.until("the idle island again", async () => (await drawnWidth(info)) <= idle + 4);
});
