// The real window in Setup mode: `tavrel` from build/ on its own X display with every root in
// a temporary profile. Clicks on the page's own buttons (xdotool) install it; the installed
// copy then starts from the install folder in App mode and shows the idle island.
// Screenshots go to e2e/test-results/setup-window/.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readlinkSync } from "node:fs";
import path from "node:path";

import { XSession, root } from "../x11.mjs";

const exe = process.env.TAVREL_EXE ?? path.join(root, "build", "tavrel");
const SHOTS = path.join(root, "e2e", "test-results", "setup-window");
const x = new XSession("setup-window");
let installer;
let log = "";
let installedPid = null;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  await x.open();
  installer = x.start(exe, [], { onOutput: (d) => (log += d) });
  installer.on("exit", (code, signal) => (log += `\n[installer ended: code ${code}, signal ${signal}]\n`));
});

after(async () => {
  // The installed copy was started by the installer, not by the session: end it by its pid,
  // found through its executable in this test's own profile.
  if (installedPid) {
    try {
      process.kill(installedPid, "SIGTERM");
    } catch {}
  }
  await x.close();
});

const installed = () => path.join(x.env.XDG_DATA_HOME, "Programs", "Tavrel", "Tavrel.exe");

/** The pid of the process running the installed executable, or null. */
function findInstalled() {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) === installed()) return Number(name);
    } catch {}
  }
  return null;
}

async function windowOf(pid) {
  for (const id of await x.windowsNamed("Tavrel")) {
    const prop = await x.xprop(id, "_NET_WM_PID").catch(() => "");
    if (prop.includes(`= ${pid}`)) return id;
  }
  return null;
}

/** One picture of the screen, or of `region` of it alone (a smaller picture is quicker to
 * take): its pixels by screen position. */
async function grab(region = null) {
  const crop = region ? ["-crop", `${region.width}x${region.height}+${region.x}+${region.y}`, "+repage"] : [];
  const ppm = await x.run("import", ["-window", "root", ...crop, "-depth", "8", "ppm:-"], { encoding: "buffer" });
  const header = ppm.subarray(0, 64).toString("latin1").match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  const width = Number(header[1]);
  const data = ppm.subarray(header[0].length);
  const [ox, oy] = region ? [region.x, region.y] : [0, 0];
  return {
    at: (px, py) => {
      const i = ((py - oy) * width + (px - ox)) * 3;
      return [...data.subarray(i, i + 3)];
    },
  };
}

/** The box of the pixels in the window's top part that match `test`, in screen pixels. */
async function box(info, test, height = 480, shot = null) {
  shot ??= await grab();
  let found = null;
  for (let py = info.y; py < info.y + height; py++) {
    for (let px = info.x; px < info.x + info.width; px++) {
      if (!test(shot.at(px, py))) continue;
      found ??= { left: px, top: py, right: px, bottom: py };
      found.left = Math.min(found.left, px);
      found.right = Math.max(found.right, px);
      found.bottom = Math.max(found.bottom, py);
    }
  }
  return found;
}

// The island's own black, not its soft shadow.
const black = ([r, g, b]) => Math.max(r, g, b) < 24;
// The primary button's blue (#0a84ff), not yet lightened by a hover.
const primaryBlue = ([r, g, b]) => r < 40 && g > 110 && g < 150 && b > 230;

async function save(name, info) {
  await x.run("import", ["-window", "root", "-crop", `${info.width}x${info.height}+${info.x}+${info.y}`, "+repage", path.join(SHOTS, `${name}.png`)]);
}

/** Clicks the middle of the primary button once the card shows it and has stopped moving. */
async function clickPrimary(info, what, shotName, previous = null) {
  let last = null;
  const target = await x.until(`the ${what} button`, async () => {
    const b = await box(info, primaryBlue);
    const moved = !previous || JSON.stringify(b) !== JSON.stringify(previous);
    const settled = b && moved && last && JSON.stringify(b) === JSON.stringify(last);
    last = b;
    return settled && b;
  });
  await save(shotName, info);
  const cx = Math.round((target.left + target.right) / 2);
  const cy = Math.round((target.top + target.bottom) / 2);
  // The window lets the pointer through until the hover watcher sees it over the island.
  await x.pointerAt(cx, cy, false, `the pointer over the ${what} button`);
  await x.run("xdotool", ["click", "1"]);
  return target;
}

test("a click on Install installs into the profile and the installed copy shows the idle island", async () => {
  try {
    const [wid] = await x.until("the installer's window", async () => {
      const ids = await x.windowsNamed("Tavrel");
      return ids.length > 0 && ids;
    });
    const info = await x.placedWindow(wid);

    const proceed = await clickPrimary(info, "Continue", "ask");
    // The run shows its progress and done views for about four seconds in all, timed by the
    // page: a busy machine may draw no frame of them in the window, so they are checked in the
    // browser tests, where the page's clock can hold them; here the run's outcome is.
    await clickPrimary(info, "Install", "pick", proceed);
    // It ends once the installed copy has started, itself a start of the program.
    const code = await x.until("the installer to end", async () => installer.exitCode !== null && { code: installer.exitCode });
    // The installer ends with 0 once the installed copy has started.
    assert.equal(code.code, 0);
    assert.ok(existsSync(installed()), "the executable is in the install folder");
    const desktopEntry = path.join(x.env.XDG_DATA_HOME, "applications", "com.halvo.tavrel.desktop");
    assert.ok(existsSync(desktopEntry), "the menu lists it");

    installedPid = await x.until("the installed copy to run", async () => findInstalled());
    const appWid = await x.until("the installed copy's window", () => windowOf(installedPid));
    const appInfo = await x.placedWindow(appWid);
    // App mode shows the idle island: the 128 x 32 black pill at the top centre.
    const pill = await x.until("the idle island", async () => {
      const b = await box(appInfo, black, 120);
      return b && b.right - b.left + 1 <= 140 && b.right - b.left + 1 >= 120 && b;
    });
    await save("installed-idle", appInfo);
    const width = pill.right - pill.left + 1;
    const height = pill.bottom - pill.top + 1;
    assert.ok(Math.abs(width - 128) <= 4 && Math.abs(height - 32) <= 4, `pill ${width} x ${height}`);
    const centre = (pill.left + pill.right) / 2;
    assert.ok(Math.abs(centre - (appInfo.x + appInfo.width / 2)) <= 2, `centred: ${JSON.stringify(pill)}`);
    assert.ok(readlinkSync(`/proc/${installedPid}/cwd`) === path.dirname(installed()), "started in the install folder");
  } catch (e) {
    throw new Error(`${e.message}\n${log}`);
  }
});
