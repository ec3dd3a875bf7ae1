// Mirrored notifications in the real window: `tavrel`, installed (App mode) on its own X display
// with a session bus of the test's own, where a desktop's notification server answers. What
// notify-send sends there shows on the island as a notice: its icon, and the green of a call.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";

import { SOFTWARE_PAINTING, XSession, root } from "../x11.mjs";

const build = path.join(root, "build");
const x = new XSession("notices-window");
const bus = path.join(x.home, "bus");
// A 16 x 16 square of (255, 140, 0).
const ORANGE_PNG =
  "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAAGUlEQVR4nGP438PwnxLMMGrAqAGjBgwXAwDnaIofSGc/YQAAAABJRU5ErkJggg==";
const icon = path.join(x.home, "mail.png");
let log = "";
let wid;

// Pixels of the window's top band for which `match` holds.
async function countPixels(info, match) {
  const shot = await x.screenshot();
  let count = 0;
  for (let py = info.y; py < info.y + 80; py++) {
    for (let px = info.x; px < info.x + info.width; px++) if (match(shot.at(px, py))) count++;
  }
  return count;
}
const orange = ([r, g, b]) => r > 230 && g > 110 && g < 170 && b < 40;
// The call accent (48, 209, 88) of a title drawn over the island's black.
const green = ([r, g, b]) => g > 140 && g - r > 90 && g - b > 60;
// The same two for the screen reader, as ranges of red, green and blue: the icon's orange, and
// the accent's green with its smoothed edges, which no grey of the island or the desktop has.
const ORANGE_RANGE = [231, 255, 111, 169, 0, 39];
const GREEN_RANGE = [0, 110, 141, 255, 0, 150];

/** Reads the window's top band whenever the screen is drawn on, for how many pixels are
 * orange and green: a notice shows for a few seconds only, and on a busy machine the web view
 * may draw it in a frame or two that a screenshot, taken now and then, would miss. `most()`
 * answers the largest counts seen since `from()`'s mark. */
function watchColours(info) {
  const exe = path.join(build, "tavrel-edge-watch");
  const args = [info.x, info.y, info.width, 80, 1_800_000, "count", ...ORANGE_RANGE, ...GREEN_RANGE];
  const child = x.start(exe, args.map(String), { stdin: "pipe" });
  const seen = [];
  let ready;
  const started = new Promise((r) => (ready = r));
  createInterface({ input: child.stdout }).on("line", (line) => {
    if (line === "ready") return ready();
    if (line.startsWith("end ")) return;
    const [, o, g] = line.split(" ").map(Number);
    seen.push({ orange: o, green: g });
  });
  return started.then(() => ({
    mark: () => seen.length,
    // The largest counts from the mark on, the reading current at the mark included.
    most: (mark) => {
      const from = seen.slice(Math.max(0, mark - 1));
      return { orange: Math.max(0, ...from.map((s) => s.orange)), green: Math.max(0, ...from.map((s) => s.green)) };
    },
  }));
}

// The window's top band, as a person sees it, for a look afterwards.
const SHOTS = path.join(root, "e2e/test-results/notices");
function shot(info, name) {
  mkdirSync(SHOTS, { recursive: true });
  return x.run("import", ["-window", "root", "-crop", `${info.width}x80+${info.x}+${info.y}`, path.join(SHOTS, name)]);
}

function notifySend(args) {
  return x.run("notify-send", args);
}

// Sends a notification and waits for it to show. One that lands in the mirror's first read,
// which only seeds what is already listed, is rightly never shown: the log names every one the
// mirror takes, so only one it did not take is sent again (a copy of one it took would be
// dropped by the page as a duplicate, and must not count).
async function sendUntilShown(what, args, watch, colour) {
  const taken = () => log.match(/\[tavrel\] notification #/g)?.length ?? 0;
  const mark = watch.mark();
  for (let attempt = 0; ; attempt++) {
    const before = taken();
    await notifySend(args);
    const took = await x.until(`the mirror to take ${what}`, async () => taken() > before, 20000).catch(() => false);
    if (took) break;
    if (attempt > 0) throw new Error(`the mirror never took ${what}\n${log}`);
  }
  // Shown for 4.5 s (a call 12 s) from when the page hears of it, after the one before it:
  // any frame drawn meanwhile counts. The bound is for a notice never drawn at all.
  return x.until(what, async () => watch.most(mark)[colour] > 20, 30000).catch((e) => {
    throw new Error(`${e.message}\n${log}`);
  });
}

before(async () => {
  writeFileSync(icon, Buffer.from(ORANGE_PNG, "base64"));
  await x.open({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${bus}`, ...SOFTWARE_PAINTING });
  x.start("dbus-daemon", ["--session", "--nofork", `--address=unix:path=${bus}`]);
  await x.until("the session bus", async () => existsSync(bus));
  let serverOut = "";
  x.start(path.join(build, "tavrel-fake-notifications"), [], { stdin: "pipe", onOutput: (d) => (serverOut += d) });
  await x.until("the notification server", async () => serverOut.includes("ready"));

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
    await x.until("access to the bus's notifications", async () => log.includes("[tavrel] notifications: access allowed\n"));
  } catch (e) {
    throw new Error(`${e.message}\n${log}`);
  }
});

after(() => x.close());

test("a notification sent on the session bus shows on the island with its icon, a call in green", async () => {
  const info = await x.xwininfo(wid);
  // The page is up once it draws the idle island.
  await x.until("the idle island", async () => (await countPixels(info, ([r, g, b]) => r + g + b < 60)) > 200);
  // Nothing orange or green on the idle island, as either reader sees it.
  assert.equal(await countPixels(info, orange), 0);
  assert.equal(await countPixels(info, green), 0);
  const watch = await watchColours(info);
  await x.until("the screen reader's first reading", async () => watch.mark() > 0);
  assert.deepEqual(watch.most(0), { orange: 0, green: 0 });

  await sendUntilShown("the mail notice with its icon", ["-a", "Mail", "-i", icon, "Ada Lovelace", "hello from the engine"], watch, "orange");
  await shot(info, "window-mail.png");
  assert.match(log, /\[tavrel\] notification #Ok\(\d+\) parsed=true\n/);
  // No text of a notification reaches the log.
  assert.doesNotMatch(log, /Ada Lovelace|hello from the engine/);

  // A call from an application without an icon: after the mail's 5 s, green for 12 s.
  await sendUntilShown("the call notice in green", ["-a", "Discord", "Bo", "Bo is calling you"], watch, "green");
  await shot(info, "window-call.png");
  assert.equal(await countPixels(info, orange), 0, "the mail notice is gone");
});
