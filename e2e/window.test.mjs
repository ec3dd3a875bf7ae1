// The real window: `tavrel` on its own Xvfb display with a compositor, checked from outside
// with xdotool, xprop, xwininfo, xev and a screenshot, the way a window manager and a user
// would see it. The copy in build/ lies outside the install folder, so it starts in Setup mode.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const exe = process.env.TAVREL_EXE ?? path.join(root, "build", "tavrel");
const SCREEN = { width: 1280, height: 800 };
// The backdrop window beneath the island: what shows through where the page paints nothing.
const BACKDROP = [255, 255, 255];

const children = [];
let home;
let env;
let tavrel;
let tavrelLog = "";
let xevLog = "";
let rootLog = "";
let wid;

function run(cmd, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { env, encoding: options.encoding ?? "utf8", maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${cmd} ${args.join(" ")}: ${err.message} ${stderr}`));
      else resolve(stdout);
    });
  });
}

function start(cmd, args, onOutput) {
  const child = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  if (onOutput) {
    child.stdout.on("data", onOutput);
    child.stderr.on("data", onOutput);
  } else {
    child.stdout.resume();
    child.stderr.resume();
  }
  children.push(child);
  return child;
}

const delay = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it answers something truthy; fails with `what` after `ms`.
async function until(what, probe, ms = 20000) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e.message;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})\n${tavrelLog}`);
    await delay(100);
  }
}

// Starts Xvfb on a free display number and answers ":N".
function startXvfb() {
  return new Promise((resolve, reject) => {
    const child = spawn(
      "Xvfb",
      ["-displayfd", "3", "-screen", "0", `${SCREEN.width}x${SCREEN.height}x24`, "-nolisten", "tcp"],
      { stdio: ["ignore", "ignore", "ignore", "pipe"] },
    );
    children.push(child);
    let text = "";
    child.stdio[3].setEncoding("utf8");
    child.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    child.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

async function windowsTitled(title) {
  const out = await run("xdotool", ["search", "--name", `^${title}$`]).catch(() => "");
  return out.split("\n").filter(Boolean);
}

async function xwininfo(id) {
  const out = await run("xwininfo", ["-id", id]);
  const field = (name) => out.match(new RegExp(`${name}:\\s+(.*)`))?.[1].trim();
  return {
    x: Number(field("Absolute upper-left X")),
    y: Number(field("Absolute upper-left Y")),
    width: Number(field("Width")),
    height: Number(field("Height")),
    depth: Number(field("Depth")),
    mapState: field("Map State"),
  };
}

async function xprop(id, name) {
  return run("xprop", ["-id", id, name]);
}

// The screen as RGB rows, from a PPM screenshot.
async function screenshot() {
  const ppm = await run("import", ["-window", "root", "ppm:-"], { encoding: "buffer" });
  const header = ppm.subarray(0, 64).toString("latin1").match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  assert.ok(header, "a PPM screenshot");
  const [, w, h] = header.map(Number);
  const data = ppm.subarray(header[0].length);
  return { width: w, height: h, at: (x, y) => [...data.subarray((y * w + x) * 3, (y * w + x) * 3 + 3)] };
}

// Motion the backdrop saw at root position (x, y) since `from` (an offset into its log).
function backdropSawMotionAt(x, y, from) {
  return xevLog.slice(from).includes(`root:(${x},${y})`);
}

// Moves the pointer to (x, y) and back and forth by one pixel until the backdrop beneath the
// island either sees the motion (`through` true) or stops seeing it, so the hover watcher has
// time to act without a fixed wait.
async function pointerReachesBackdrop(x, y, through, what) {
  await until(what, async () => {
    for (const dx of [0, 1]) {
      const mark = xevLog.length;
      await run("xdotool", ["mousemove", String(x + dx), String(y)]);
      await delay(60);
      if (backdropSawMotionAt(x + dx, y, mark) !== through) return false;
    }
    return true;
  });
}

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), "tavrel-window-"));
  const runtime = path.join(home, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const display = await startXvfb();
  env = {
    PATH: process.env.PATH,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_RUNTIME_DIR: runtime,
    TAVREL_PLATFORM_ROOT: path.join(home, "platform"),
    NO_AT_BRIDGE: "1",
  };
  start("xcompmgr", []);
  // The backdrop: a window under the island that reports the pointer it receives.
  start("xev", ["-geometry", `${SCREEN.width}x${SCREEN.height}+0+0`, "-event", "mouse", "-name", "backdrop"], (d) => {
    xevLog += d;
  });
  await until("the backdrop window", async () => (await windowsTitled("backdrop")).length === 1);
  // Every window the program maps or unmaps shows up here.
  start("xev", ["-root", "-event", "substructure"], (d) => {
    rootLog += d;
  });
  await delay(200);
  tavrel = start(exe, [], (d) => {
    tavrelLog += d;
  });
  tavrel.on("exit", (code, signal) => {
    tavrelLog += `\n[tavrel ended: code ${code}, signal ${signal}]\n`;
  });
  [wid] = await until("the window titled Tavrel", () => windowsTitled("Tavrel").then((ids) => ids.length && ids));
  await until("the window to be shown", async () => (await xwininfo(wid)).mapState === "IsViewable");
});

after(async () => {
  for (const child of children.reverse()) child.kill("SIGTERM");
  if (home) rmSync(home, { recursive: true, force: true });
});

test("one window titled Tavrel, 640 x 480, with a transparent visual", async () => {
  assert.equal((await windowsTitled("Tavrel")).length, 1);
  const info = await xwininfo(wid);
  assert.equal(info.width, 640);
  assert.equal(info.height, 480);
  assert.equal(info.depth, 32, "an RGBA visual");
  assert.match(await xprop(wid, "_NET_WM_NAME"), /"Tavrel"/);
});

test("no frame, above others, no taskbar button, cannot be resized, minimised or maximised", async () => {
  const state = await xprop(wid, "_NET_WM_STATE");
  assert.match(state, /_NET_WM_STATE_ABOVE/);
  assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
  assert.match(state, /_NET_WM_STATE_SKIP_PAGER/);
  // Motif hints: flags (functions 1, decorations 2), functions, decorations.
  const motif = (await xprop(wid, "_MOTIF_WM_HINTS")).match(/=\s*(.*)$/m)[1].split(",").map((v) => Number(v));
  assert.equal(motif[0] & 3, 3, "functions and decorations are both given");
  assert.equal(motif[2], 0, "no decorations");
  const MOVE = 0x4, CLOSE = 0x20, RESIZE = 0x2, MINIMIZE = 0x8, MAXIMIZE = 0x10;
  assert.equal(motif[1], MOVE | CLOSE, "move and close only");
  const hints = await xprop(wid, "WM_NORMAL_HINTS");
  assert.match(hints, /program specified minimum size: 640 by 480/);
  assert.match(hints, /program specified maximum size: 640 by 480/);
});

test("shown without taking the keyboard focus, and able to take it", async () => {
  // A window manager gives no focus to a window mapped with user time 0.
  assert.match(await xprop(wid, "_NET_WM_USER_TIME"), /= 0$/m);
  assert.match(await xprop(wid, "WM_HINTS"), /accepts input or input focus: True/);
});

test("created hidden and shown once", async () => {
  const id = Number(wid);
  const hex = `0x${id.toString(16)}`;
  const created = rootLog.indexOf(`window ${hex}, (`);
  const maps = [...rootLog.matchAll(new RegExp(`MapNotify event[^\\n]*\\n[^\\n]*window ${hex},`, "g"))];
  const unmaps = [...rootLog.matchAll(new RegExp(`UnmapNotify event[^\\n]*\\n[^\\n]*window ${hex},`, "g"))];
  assert.ok(created >= 0, `a CreateNotify for ${hex}:\n${rootLog}`);
  assert.equal(maps.length, 1, "mapped exactly once");
  assert.ok(maps[0].index > created, "mapped after it was created");
  assert.equal(unmaps.length, 0);
  assert.match(await xprop(wid, "_NET_WM_ICON"), /Icon \(32 x 32\)/, "the 32 x 32 icon");
});

test("clear areas of the page show the desktop beneath", async () => {
  const info = await xwininfo(wid);
  const shot = await screenshot();
  // Bottom corners of the window: the page never paints there.
  for (const [x, y] of [
    [info.x + 4, info.y + info.height - 4],
    [info.x + info.width - 4, info.y + info.height - 4],
  ]) {
    assert.deepEqual(shot.at(x, y), BACKDROP, `pixel at ${x},${y}`);
  }
});

test("click-through: the pointer reaches the desktop outside the island and not over it", async () => {
  const info = await xwininfo(wid);
  // Far from the island (which sits at the top): the window lets the pointer through.
  await pointerReachesBackdrop(info.x + 300, info.y + 400, true, "click-through on outside the island");
  // The hit region starts as the window's top-left point until the page reports the island.
  await pointerReachesBackdrop(info.x, info.y, false, "click-through off over the hit region");
  await pointerReachesBackdrop(info.x + 300, info.y + 400, true, "click-through on again after leaving");
});

test("SIGTERM ends the program", async () => {
  const ended = new Promise((resolve) => tavrel.once("exit", (code, signal) => resolve({ code, signal })));
  tavrel.kill("SIGTERM");
  const { signal } = await ended;
  assert.equal(signal, "SIGTERM");
});
