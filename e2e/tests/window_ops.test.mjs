// The window operations of the GTK backend against what X11 itself reports. The probe is the
// program's start-up with a setup hook that leaves the window hidden and carries out one
// operation per line of its input, from a thread of its own, as the program's workers do.

import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import readline from "node:readline";

import { XSession, SCREEN, root } from "../x11.mjs";

const exe = process.env.TAVREL_WINDOW_PROBE ?? path.join(root, "build", "tavrel-window-probe");

class Probe {
  constructor(x) {
    this.log = "";
    this.child = x.start(exe, [], { stdin: "pipe" });
    this.child.stderr.on("data", (d) => (this.log += d));
    this.lines = readline.createInterface({ input: this.child.stdout })[Symbol.asyncIterator]();
  }

  async next() {
    const { value, done } = await this.lines.next();
    if (done) throw new Error(`the probe ended:\n${this.log}`);
    return JSON.parse(value);
  }

  // Carries out one operation and answers its value; a failed operation fails the test.
  async op(line) {
    this.child.stdin.write(`${line}\n`);
    const answer = await this.next();
    assert.ok(answer.ok, `${line}: ${answer.error}`);
    return answer.value;
  }
}

async function session(name, env) {
  const x = new XSession(name);
  await x.open(env);
  const probe = new Probe(x);
  assert.deepEqual(await probe.next(), { ready: true });
  const [wid] = await x.until("the probe's window", async () => {
    const ids = await x.windowsNamed("Tavrel");
    return ids.length > 0 && ids;
  });
  return { x, probe, wid };
}

describe("at scale 1", () => {
  let x, probe, wid;
  before(async () => ({ x, probe, wid } = await session("window-ops")));
  after(() => x.close());

  test("created hidden; show maps it", async () => {
    assert.equal((await x.xwininfo(wid)).mapState, "IsUnMapped");
    assert.equal(await probe.op("visible"), false);
    await probe.op("show");
    await x.until("the window to be mapped", async () => (await x.xwininfo(wid)).mapState === "IsViewable");
    assert.equal(await probe.op("visible"), true);
  });

  test("outer position and size are the window's own; set position moves it", async () => {
    assert.deepEqual(await probe.op("size"), { width: 640, height: 480 });
    const info = await x.xwininfo(wid);
    assert.deepEqual(await probe.op("position"), { x: info.x, y: info.y });
    await probe.op("move 321 17");
    await x.until("the move", async () => {
      const now = await x.xwininfo(wid);
      return now.x === 321 && now.y === 17;
    });
    assert.deepEqual(await probe.op("position"), { x: 321, y: 17 });
  });

  test("cursor, scale and monitors as the X server has them", async () => {
    await x.run("xdotool", ["mousemove", "123", "45"]);
    assert.deepEqual(await probe.op("cursor"), { x: 123, y: 45 });
    assert.equal(await probe.op("scale"), 1);
    // Under Xvfb the one RandR output is called "screen".
    const screen = { name: "screen", x: 0, y: 0, width: SCREEN.width, height: SCREEN.height, scale: 1 };
    assert.deepEqual(await probe.op("monitors"), [screen]);
    assert.deepEqual(await probe.op("primary"), screen);
  });

  test("click-through on lets the pointer reach the window beneath; off takes it back", async () => {
    const info = await x.xwininfo(wid);
    const px = info.x + 300;
    const py = info.y + 200;
    await probe.op("click-through off");
    await x.pointerAt(px, py, false, "the window to hold the pointer");
    await probe.op("click-through on");
    await x.until("the pointer to pass through", async () => x.pointerInBackdrop());
    await probe.op("click-through off");
    await x.until("the window to hold the pointer again", async () => !x.pointerInBackdrop());
  });

  test("focus gives the window the keyboard focus", async () => {
    await probe.op("focus");
    await x.until("the focus", async () => (await x.run("xdotool", ["getwindowfocus"])).trim() === wid);
  });

  test("a close request from the window manager leaves the window open and says so", async () => {
    await probe.op(`request-close ${wid}`);
    await x.until("the close line", async () =>
      probe.log.includes("[tavrel] close requested, ignored (quit from settings)\n"),
    );
    assert.equal((await x.xwininfo(wid)).mapState, "IsViewable");
    assert.equal(await probe.op("visible"), true);
  });

  test("an exit request ends the loop with its code", async () => {
    const ended = new Promise((resolve) => probe.child.once("exit", (code) => resolve(code)));
    probe.child.stdin.write("exit 7\n");
    assert.equal(await ended, 7);
  });
});

// GTK on X11 scales by a whole factor; every operation speaks physical pixels all the same.
describe("at scale 2", () => {
  let x, probe, wid;
  before(async () => ({ x, probe, wid } = await session("window-ops-2x", { GDK_SCALE: "2" })));
  after(() => x.close());

  test("sizes, positions and the cursor are physical pixels", async () => {
    assert.equal(await probe.op("scale"), 2);
    assert.deepEqual(await probe.op("size"), { width: 1280, height: 960 });
    await probe.op("show");
    await probe.op("move 200 100");
    await x.until("the move", async () => {
      const now = await x.xwininfo(wid);
      return now.x === 200 && now.y === 100 && now.width === 1280;
    });
    assert.deepEqual(await probe.op("position"), { x: 200, y: 100 });
    await x.run("xdotool", ["mousemove", "640", "300"]);
    assert.deepEqual(await probe.op("cursor"), { x: 640, y: 300 });
    // The hover watcher's facts, kept by the window as it moves and read without the main loop,
    // are the same physical pixels once the move's events are handled.
    await x.until("the hover facts of the move", async () => {
      const facts = await probe.op("hover");
      return facts.position.x === 200 && facts.position.y === 100;
    });
    assert.deepEqual(await probe.op("hover"), { visible: true, cursor: { x: 640, y: 300 }, position: { x: 200, y: 100 }, scale: 2 });
    const [monitor] = await probe.op("monitors");
    assert.deepEqual(monitor, { name: "screen", x: 0, y: 0, width: SCREEN.width, height: SCREEN.height, scale: 2 });
  });
});
