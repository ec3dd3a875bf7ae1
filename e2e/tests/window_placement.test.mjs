// The real window's place: centred at the top of the screen, the configured offset below its
// edge, and brought back when something else moves it.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { XSession, SCREEN, root } from "../x11.mjs";

const exe = process.env.TAVREL_EXE ?? path.join(root, "build", "tavrel");
const x = new XSession("placement");
let log = "";
let wid;

before(async () => {
  const folder = path.join(x.home, "config", "com.halvo.tavrel");
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, "settings.json"), JSON.stringify({ display: { offsetY: 24 } }));
  await x.open();
  const tavrel = x.start(exe, [], { onOutput: (d) => (log += d) });
  tavrel.on("exit", (code, signal) => (log += `\n[tavrel ended: code ${code}, signal ${signal}]\n`));
  try {
    [wid] = await x.until("the window named Tavrel", async () => {
      const ids = await x.windowsNamed("Tavrel");
      return ids.length > 0 && ids;
    });
  } catch (e) {
    throw new Error(`${e.message}\n${log}`);
  }
});

after(() => x.close());

const target = { x: (SCREEN.width - 640) / 2, y: 24 };

async function atTarget(what) {
  await x.until(what, async () => {
    const info = await x.xwininfo(wid);
    return info.x === target.x && info.y === target.y;
  });
}

test("the window sits at the top centre, the configured offset below the edge", async () => {
  await atTarget("the window at the top centre");
});

test("a window moved away comes back", async () => {
  await x.run("xdotool", ["windowmove", wid, "10", "300"]);
  await x.until("the move to take", async () => (await x.xwininfo(wid)).y !== target.y).catch(() => {});
  await atTarget("the window back at the top centre");
});
