// Where the keyboard goes, under a window manager, with a small X client (xev) standing in for
// the user's application: the island takes the keyboard only when it needs it and gives it
// back when that is over. The copy runs from the install folder (App mode).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import path from "node:path";

import { XSession, root } from "../x11.mjs";

const exe = process.env.TAVREL_EXE ?? path.join(root, "build", "tavrel");
const x = new XSession("window-keyboard");
let installed;
let log = "";
let typistLog = "";
let wid;
let typist;

const focused = async () => (await x.run("xdotool", ["getwindowfocus"])).trim();
// The keys the stand-in application has received, by key name, in order.
const typed = () => [...typistLog.matchAll(/KeyPress event[^\n]*\n[^\n]*\n[^\n]*keysym 0x[0-9a-f]+, (\w+)\)/g)].map((m) => m[1]);

// The island's black box in the window's top band, in screen pixels, or null.
async function islandBox() {
  const info = await x.xwininfo(wid);
  const shot = await x.screenshot();
  let box = null;
  for (let py = info.y; py < info.y + info.height; py += 2) {
    for (let px = info.x; px < info.x + info.width; px += 2) {
      const [r, g, b] = shot.at(px, py);
      if (r !== 0 || g !== 0 || b !== 0) continue;
      box ??= { left: px, top: py, right: px, bottom: py };
      box.left = Math.min(box.left, px);
      box.right = Math.max(box.right, px);
      box.bottom = Math.max(box.bottom, py);
    }
  }
  return box;
}

// The island once it stands still: the same box on two screenshots in a row.
async function restingBox(what) {
  let last = null;
  return x.until(what, async () => {
    const box = await islandBox();
    const still = box && last && JSON.stringify(box) === JSON.stringify(last);
    last = box;
    return still && box;
  }, 60000);
}

before(async () => {
  await x.open();
  x.start("openbox", ["--sm-disable"]);
  await x.until("the window manager", async () => /window id/.test(await x.run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"])));
  x.start("xev", ["-event", "keyboard", "-name", "typist", "-geometry", "300x120+40+620"], {
    onOutput: (d) => (typistLog += d),
  });
  [typist] = await x.until("the stand-in application", async () => {
    const ids = await x.windowsNamed("typist");
    return ids.length > 0 && ids;
  });
  await x.until("the stand-in application to have the keyboard", async () => (await focused()) === typist);

  const folder = path.join(x.home, "data", "Programs", "Tavrel");
  mkdirSync(folder, { recursive: true });
  installed = path.join(folder, "Tavrel.exe");
  copyFileSync(exe, installed);
  const tavrel = x.start(installed, [], { onOutput: (d) => (log += d) });
  tavrel.on("exit", (code, signal) => (log += `\n[tavrel ended: code ${code}, signal ${signal}]\n`));
  try {
    [wid] = await x.until("the window named Tavrel", async () => {
      const ids = await x.windowsNamed("Tavrel");
      return ids.length > 0 && ids;
    });
    await x.until("the island to be drawn", islandBox);
  } catch (e) {
    throw new Error(`${e.message}\n${log}`);
  }
});

after(() => x.close());

// A failed wait says where the window stood and what the program printed: the island's box
// alone does not tell a window placed wrong from one that ignored the pointer.
async function withContext(step) {
  try {
    return await step();
  } catch (e) {
    const info = await x.xwininfo(wid).catch((err) => err.message);
    throw new Error(`${e.message}\nthe window: ${JSON.stringify(info)}\nthe program's lines:\n${log}`);
  }
}

async function typeAndSee(keys) {
  const before = typed().length;
  await x.run("xdotool", ["type", "--delay", "30", keys]);
  await x.until(`"${keys}" to reach the application (it got ${typed().join(" ")})`, async () =>
    typed().slice(before).join("") === keys,
  );
}

test("a click on the island opens the panel and leaves the keyboard with the application", async () => {
  const idle = await restingBox("the island at rest");
  const at = [(idle.left + idle.right) >> 1, (idle.top + idle.bottom) >> 1];
  await withContext(() => x.pointerAt(...at, false, `the window to take the pointer over the island at ${at}`));
  await x.run("xdotool", ["click", "1"]);
  // A view change takes long on a busy machine.
  await x.until("the panel", async () => {
    const box = await islandBox();
    return box && box.bottom > idle.bottom + 40;
  }, 60000);
  assert.equal(await focused(), typist);
  await typeAndSee("abc");

  // Away from the island, the panel closes after a moment; the keys still go where they went.
  await x.pointerAt(640, 700, true, "the pointer back on the desktop");
  await x.until("the panel to close", async () => (await islandBox())?.bottom <= idle.bottom + 4, 60000);
  await typeAndSee("de");
});

test("a second start's settings view takes the keyboard, and closing it gives it back", async () => {
  const second = x.start(installed, []);
  const code = await new Promise((resolve) => second.once("exit", resolve));
  assert.equal(code, 0);
  await x.until("the island to take the keyboard", async () => {
    const now = await focused();
    return now !== typist && now !== "" && now !== "0";
  }, 60000);
  // Escape goes to the page once its settings view shows.
  await x.until("the settings view", async () => (await islandBox())?.bottom > 300, 60000);
  const before = typed().length;
  // Escape closes the settings view in the island; the keyboard then goes back.
  await x.run("xdotool", ["key", "Escape"]);
  await x.until("the application to have the keyboard again", async () => (await focused()) === typist, 60000);
  await typeAndSee("f");
  assert.deepEqual(typed().slice(before), ["f"], "the Escape went to the island, not the application");
});
