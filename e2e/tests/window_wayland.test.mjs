// The island on Wayland desktops: the installed copy (App mode) in a nested compositor, above
// a native Wayland client that logs what it receives. The desktop beneath must stay usable:
// clicks and typing beside the island reach the client, and hover ends when the pointer
// leaves the island onto it.

import { test, describe, before, after } from "node:test";
import { copyFileSync, mkdirSync } from "node:fs";
import path from "node:path";

import { WaylandSession } from "../wayland.mjs";
import { Hopeless, root } from "../x11.mjs";

const exe = process.env.TAVREL_EXE ?? path.join(root, "build", "tavrel");
const SHOTS = path.join(root, "e2e", "test-results", "wayland");

// What the island draws on the screen: the box of pixels in the top band that differ from the
// desktop as it was before the program started (the client beneath may paint black itself).
function islandBox(shot, desktop) {
  let box = null;
  for (let py = 0; py < 500; py += 2) {
    for (let px = 480; px < 1440; px += 2) {
      const [r, g, b] = shot.at(px, py);
      const [r0, g0, b0] = desktop.at(px, py);
      if (Math.abs(r - r0) + Math.abs(g - g0) + Math.abs(b - b0) < 60) continue;
      box ??= { left: px, top: py, right: px, bottom: py };
      box.left = Math.min(box.left, px);
      box.right = Math.max(box.right, px);
      box.bottom = Math.max(box.bottom, py);
    }
  }
  return box;
}

// The pointer out of the way, where the island's band ends (the compositor draws it).
const AWAY = ["200", "900"];

for (const compositor of ["mutter", "kwin"]) {
  describe(`under ${compositor}`, () => {
    const w = new WaylandSession(`wayland-${compositor}`, compositor);
    let log = "";
    let idle;
    let desktop;

    const island = async () => islandBox(await w.screenshot(), desktop);
    // Waits until the island's box passes `test`. A view change takes long on a busy machine.
    // The compositor draws the pointer into the screen too, and moves it there a moment after
    // the move: a box that still holds it is read again, like one caught mid-change.
    const untilIsland = async (what, test) => {
      let last = null;
      try {
        return await w.until(what, async () => {
          last = await island();
          return last && test(last) && last;
        }, 60000);
      } catch (e) {
        await keep(`${what.replace(/\W+/g, "-")}-failed`).catch(() => {});
        throw new Error(`${e.message}; the island last at ${JSON.stringify(last)}`);
      }
    };
    // The screen as a person sees it, for a look afterwards.
    const keep = async (name) => {
      const folder = path.join(SHOTS, compositor);
      mkdirSync(folder, { recursive: true });
      await w.run("import", ["-window", "root", path.join(folder, `${name}.png`)], { env: w.hostEnv });
    };

    before(async () => {
      await w.open();
      await w.startClient();
      await w.input("mousemove", ...AWAY);
      // The desktop once it stands still: the same band in two pictures in a row.
      let previous = null;
      desktop = await w.until("the desktop at rest", async () => {
        const shot = await w.screenshot();
        const still = previous && islandBox(shot, previous) === null;
        previous = shot;
        return still && shot;
      });
      const folder = path.join(w.home, "data", "Programs", "Tavrel");
      mkdirSync(folder, { recursive: true });
      const installed = path.join(folder, "Tavrel.exe");
      copyFileSync(exe, installed);
      const tavrel = w.start(installed, [], {
        env: { ...w.env, TAVREL_PLATFORM_ROOT: path.join(w.home, "platform"), TAVREL_HOOK_PORT: "0" },
        onOutput: (d) => (log += d),
      });
      tavrel.on("exit", (code, signal) => (log += `\n[tavrel ended: code ${code}, signal ${signal}]\n`));
      try {
        // At rest: the same box in two pictures in a row, not a frame of its first appearance.
        let last = null;
        idle = await w.until("the island at rest at the top centre", async () => {
          if (tavrel.exitCode !== null || tavrel.signalCode !== null) throw new Hopeless("the program ended");
          const box = await island();
          const steady = box && JSON.stringify(box) === JSON.stringify(last);
          last = box;
          return steady && box.top < 60 && box.bottom < 120 && Math.abs((box.left + box.right) / 2 - 960) < 12 && box;
        });
      } catch (e) {
        throw new Error(`${e.message}\n${log}\n${w.compositorLog.slice(-3000)}`);
      }
    });

    after(() => w.close());

    // Whether a shown X window of the program (through XWayland) covers the point. The
    // compositor gives the pointer to the whole X window whatever its shapes say, so the window
    // shrinks to the island once the page has reported where that is: a moment after the
    // island's first paint, or longer on a busy machine. As an overlay surface it has no X window.
    const covered = async ([px, py]) => {
      const out = await w.run("xdotool", ["search", "--onlyvisible", "--name", "^Tavrel$"]).catch(() => "");
      for (const id of out.split("\n").filter(Boolean)) {
        const info = await w.run("xwininfo", ["-id", id]);
        const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
        const [x, y] = [field("Absolute upper-left X"), field("Absolute upper-left Y")];
        if (px >= x && px < x + field("Width") && py >= y && py < y + field("Height")) return true;
      }
      return false;
    };

    test("a click on the clear area beside the island reaches the client, which keeps the keyboard", async () => {
      const at = [idle.right + 120, idle.bottom + 200];
      await w.until("the program's window to leave the area beside the island", async () => !(await covered(at)));
      const from = w.clientLog.length;
      await w.input("mousemove", String(at[0]), String(at[1]));
      await w.input("click", "1");
      await w.until("the client to get the click", async () => w.clientEvents("button", from).some((l) => /state: pressed/.test(l)));
      await w.input("type", "--delay", "30", "tv");
      await w.until("the client to get the keys", async () => {
        const keys = w.clientEvents("key", from).filter((l) => /state: pressed/.test(l)).map((l) => l.match(/unicode: (\d+)/)[1]);
        return keys.join(",") === "116,118";
      });
      // The client, clicked and focused, stays beneath the island: the island is still drawn
      // at the top, at its resting size, once the pointer has left the area beside it.
      await w.input("mousemove", ...AWAY);
      await untilIsland("the island at rest above the clicked client", (b) => b.top < 60 && b.right - b.left <= idle.right - idle.left + 4);
    });

    test("hover starts over the island and ends when the pointer leaves onto the client", async () => {
      const centre = [(idle.left + idle.right) >> 1, (idle.top + idle.bottom) >> 1];
      await w.input("mousemove", String(centre[0]), String(centre[1]));
      const peek = await untilIsland("the island to grow on hover", (b) => b.right - b.left > idle.right - idle.left + 20);
      // Straight onto the client, far from the window's box, in one move.
      const from = w.clientLog.length;
      await w.input("mousemove", ...AWAY);
      await untilIsland("the island back at rest", (b) => b.right - b.left < peek.right - peek.left - 20);
      // It was the client the pointer went to.
      await w.input("click", "1");
      await w.until("the client to get the click", async () => w.clientEvents("button", from).some((l) => /state: pressed/.test(l)));
    });
  });
}
