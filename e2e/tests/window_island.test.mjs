// The island as the real window draws it in App mode (a copy run from the install folder), on
// the compositor's desktop: what shows around its rounded corners once it has come to rest.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import path from "node:path";

import { XSession, BACKDROP, delay, root } from "../x11.mjs";

const exe = process.env.TAVREL_EXE ?? path.join(root, "build", "tavrel");
const x = new XSession("window-island");
let log = "";
let info;

before(async () => {
  await x.open();
  const folder = path.join(x.home, "data", "Programs", "Tavrel");
  mkdirSync(folder, { recursive: true });
  const installed = path.join(folder, "Tavrel.exe");
  copyFileSync(exe, installed);
  const tavrel = x.start(installed, ["--settings"], { onOutput: (d) => (log += d) });
  tavrel.on("exit", (code, signal) => (log += `\n[tavrel ended: code ${code}, signal ${signal}]\n`));
  try {
    const [wid] = await x.until(
      "the window named Tavrel",
      async () => {
        const ids = await x.windowsNamed("Tavrel");
        return ids.length > 0 && ids;
      },
      60000,
    );
    info = await x.placedWindow(wid);
  } catch (e) {
    throw new Error(`${e.message}\n${log}`);
  }
});

after(() => x.close());

const isBlack = ([r, g, b]) => r === 0 && g === 0 && b === 0;
const midX = () => info.x + info.width / 2;
const grey = ([r, g, b]) => (r + g + b) / 3;

/** Where the island's black begins (along the middle column, then along a row below its top
 * edge, past its corner) and a few pixels about its top-left corner, from one screenshot. */
async function look() {
  const shot = await x.screenshot();
  const midX = info.x + info.width / 2;
  let top = null;
  for (let y = info.y; y < info.y + 200 && top == null; y++) if (isBlack(shot.at(midX, y))) top = y;
  if (top == null) return null;
  let left = null;
  for (let px = info.x; px < midX && left == null; px++) if (isBlack(shot.at(px, top + 60))) left = px;
  if (left == null) return null;
  return {
    box: { left, top },
    // Inside the box but outside the curve, and just left of the box: both show only the
    // desktop under the island's soft shadow.
    cornerInside: shot.at(left + 2, top + 2),
    cornerOutside: shot.at(left - 2, top + 2),
    farAway: shot.at(info.x + 4, info.y + info.height - 4),
  };
}

const corner = (l) => ({ inside: grey(l.cornerInside), outside: grey(l.cornerOutside) });

test("the settings view's corners show the shadow as it is beside them, never a darker square", async () => {
  // The settings view is open (a wide shape) and nothing on screen changes for a second.
  const looks = [];
  const rest = await x.until(
    "the settings view at rest",
    async () => {
      const now = await look();
      looks.push(JSON.stringify(now));
      await delay(250);
      const last = looks.slice(-4);
      return now && midX() - now.box.left > 200 && last.length === 4 && new Set(last).size === 1 && now;
    },
    // The web view's first page and each screenshot take long on a busy machine.
    180000,
  ).catch((e) => {
    throw new Error(`${e.message}; the last looks: ${looks.slice(-4).join(" ")}\n${log}`);
  });
  assert.deepEqual(rest.farAway, BACKDROP, "the desktop shows far from the island");
  const { outside } = corner(rest);
  assert.ok(outside < 255 && outside > 200, `a soft shadow beside the island: ${JSON.stringify(rest)}`);

  // The pointer comes over the island and leaves it; the page repaints on the way. Then the
  // corners are watched for a few seconds, since a stale repaint shows up late.
  const { left, top } = rest.box;
  await x.pointerAt(left + 100, top + 40, false, "the island to take the pointer");
  await x.pointerAt(info.x + 10, info.y + info.height - 10, true, "the pointer to pass through again");
  const watchUntil = Date.now() + 6000;
  while (Date.now() < watchUntil) {
    const now = await look();
    const c = corner(now);
    assert.ok(Math.abs(c.inside - c.outside) <= 4, `no darker square in the corner: ${JSON.stringify(now)}`);
    await delay(200);
  }
});
