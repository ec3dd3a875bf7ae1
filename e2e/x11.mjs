// A private X display for the window tests: Xvfb on a free display number, a compositor so
// transparency shows as a user sees it, a backdrop window under everything that reports the
// pointer's comings and goings, and the outside tools (xdotool, xprop, xwininfo, ImageMagick's
// import) to look at windows.

import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const SCREEN = { width: 1280, height: 800 };
// What shows through where a page paints nothing: the backdrop's white.
export const BACKDROP = [255, 255, 255];

export const delay = (ms) => new Promise((r) => setTimeout(r, ms));

// Without a GPU the web view paints and composites with Mesa's software GL (llvmpipe), which
// compiles each new shader the first time a kind of drawing shows up: a second or more of
// processor time for a view's first frame, spread over the web process's painting and
// compositing threads. On two shared cores that is longer than a view that lasts 2 or 5 s, so
// such a view is never drawn. The notice test runs the web view with these: painted by the
// processor on the page's own thread, without compositing, so no shader is compiled. Every
// other window test keeps the accelerated path a desktop gives by default.
export const SOFTWARE_PAINTING = { WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
// The compiled shaders are kept for every session of the run, so only the first session to
// draw a kind of thing pays for compiling it. They only make drawing quicker, never different.
const SHADER_CACHE = path.join(root, "build", "e2e-shader-cache");

// A binary PPM (P6) as 8-bit RGB: `at(x, y)` gives [r, g, b]. Samples are one byte when the
// header's maximum is below 256 and two (most significant first) otherwise; both are scaled
// to 0..255. The header may hold comments.
// Runs a command to its end and answers its output; fails with its error text.
export function runCommand(cmd, args, { env, encoding = "utf8" }) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { env, encoding, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${cmd} ${args.join(" ")}: ${err.message} ${stderr}`));
      else resolve(stdout);
    });
  });
}

// Polls `probe` until it answers something truthy; fails naming `what` and the last answer
// after `ms`. The default is a bound for a start that hangs, not a measure: up to its first
// paint the program and its web view need about 8 s of processor time (the web process 5, the
// program 2.5, the network process 1), which at a load of 40 on 8 cores took 33-48 s of
// wall time, all of it running, and twice that at 80.
export const START_WAIT_MS = 180000;
// Thrown by a probe when waiting on is pointless (the program it waits on has ended): the wait
// fails at once instead of at its bound.
export class Hopeless extends Error {}
export async function pollUntil(what, probe, ms = START_WAIT_MS) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      if (e instanceof Hopeless) throw new Error(`waiting for ${what}: ${e.message}`);
      last = e.message;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await delay(100);
  }
}

export function readPpm(buffer) {
  const fields = [];
  let i = 0;
  const isSpace = (c) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d;
  while (fields.length < 4) {
    if (i >= buffer.length) throw new Error("PPM header cut short");
    const c = buffer[i];
    if (c === 0x23) {
      while (i < buffer.length && buffer[i] !== 0x0a) i++;
    } else if (isSpace(c)) {
      i++;
    } else {
      const start = i;
      while (i < buffer.length && !isSpace(buffer[i]) && buffer[i] !== 0x23) i++;
      fields.push(buffer.subarray(start, i).toString("latin1"));
    }
  }
  const [magic, w, h, max] = fields;
  const width = Number(w);
  const height = Number(h);
  const maxval = Number(max);
  if (magic !== "P6" || !(width > 0) || !(height > 0) || !(maxval > 0 && maxval < 65536)) {
    throw new Error(`not a binary PPM image: ${fields.join(" ")}`);
  }
  // Exactly one white-space byte ends the header.
  const data = buffer.subarray(i + 1);
  const bytes = maxval < 256 ? 1 : 2;
  if (data.length < width * height * 3 * bytes) throw new Error("PPM pixel data cut short");
  const sample = bytes === 1 ? (o) => data[o] : (o) => data.readUInt16BE(o);
  const scale = (v) => Math.round((v * 255) / maxval);
  return {
    width,
    height,
    at(x, y) {
      if (x < 0 || y < 0 || x >= width || y >= height) throw new Error(`pixel ${x},${y} outside ${width} x ${height}`);
      const o = (y * width + x) * 3 * bytes;
      return [scale(sample(o)), scale(sample(o + bytes)), scale(sample(o + 2 * bytes))];
    },
  };
}

// Starts Xvfb on a display number it picks itself (-displayfd), so displays other runs hold
// never clash, and answers its name (":N"). The child joins `children` for the caller to end.
// Xvfb ending before it names its display fails the start, with what it printed.
export function startXvfb(screen, children) {
  return new Promise((resolve, reject) => {
    const child = spawn(
      "Xvfb",
      ["-displayfd", "3", "-screen", "0", `${screen.width}x${screen.height}x24`, "-nolisten", "tcp"],
      { stdio: ["ignore", "ignore", "pipe", "pipe"] },
    );
    children.push(child);
    let text = "";
    let errors = "";
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (d) => (errors = (errors + d).slice(-4000)));
    child.stdio[3].setEncoding("utf8");
    child.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    child.on("error", reject);
    child.on("exit", (code, signal) => reject(new Error(`Xvfb ended with ${code ?? signal} before naming its display: ${errors}`)));
  });
}

// What every test session shares: a folder of its own for every root the program reads, and
// the processes it starts, ended together when it closes.
export class Session {
  constructor(name) {
    this.home = mkdtempSync(path.join(tmpdir(), `tavrel-${name}-`));
    this.children = [];
    this.env = null;
  }

  // Ends everything started here (what outlives SIGTERM by 5 s is killed), waits for it, then
  // removes the session's folder (the web view's own processes may still be writing into it
  // for a moment).
  async close() {
    const running = this.children.reverse().filter((c) => c.exitCode === null && c.signalCode === null);
    const ended = running.map((c) => new Promise((resolve) => c.once("exit", resolve)));
    for (const child of running) child.kill("SIGTERM");
    await Promise.race([Promise.all(ended), delay(5000)]);
    for (const child of running) if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    // The web view's helper processes outlive the program by a moment on a busy machine.
    for (let attempt = 0; ; attempt++) {
      try {
        rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
        return;
      } catch (e) {
        if (attempt >= 20) throw e;
        await delay(250);
      }
    }
  }

  start(cmd, args, { onOutput, stdin = "ignore", env = this.env } = {}) {
    const child = spawn(cmd, args, { env, stdio: [stdin, "pipe", "pipe"] });
    for (const stream of [child.stdout, child.stderr]) {
      stream.setEncoding("utf8");
      if (onOutput) stream.on("data", onOutput);
      else stream.resume();
    }
    this.children.push(child);
    return child;
  }

  run(cmd, args, { encoding = "utf8", env = this.env } = {}) {
    return runCommand(cmd, args, { env, encoding });
  }

  until(what, probe, ms) {
    return pollUntil(what, probe, ms);
  }
}

export class XSession extends Session {
  constructor(name) {
    super(name);
    this.backdropLog = "";
    this.rootLog = "";
  }

  // Starts the display, the compositor and the backdrop; every root the program reads comes
  // from the session's own folder.
  async open(extraEnv = {}) {
    const runtime = path.join(this.home, "runtime");
    mkdirSync(runtime, { mode: 0o700 });
    const display = await startXvfb(SCREEN, this.children);
    this.env = {
      PATH: process.env.PATH,
      DISPLAY: display,
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.home, "data"),
      XDG_CONFIG_HOME: path.join(this.home, "config"),
      XDG_CACHE_HOME: path.join(this.home, "cache"),
      XDG_RUNTIME_DIR: runtime,
      TAVREL_PLATFORM_ROOT: path.join(this.home, "platform"),
      // The hook endpoint on a port the system picks, never the product's.
      TAVREL_HOOK_PORT: "0",
      NO_AT_BRIDGE: "1",
      MESA_SHADER_CACHE_DIR: SHADER_CACHE,
      ...extraEnv,
    };
    this.start("xcompmgr", []);
    this.start("xev", ["-geometry", `${SCREEN.width}x${SCREEN.height}+0+0`, "-bw", "0", "-event", "mouse", "-name", "backdrop"], {
      onOutput: (d) => (this.backdropLog += d),
    });
    await this.until("the backdrop window", async () => (await this.windowsNamed("backdrop")).length === 1);
    // Every window mapped or unmapped on the screen shows up here.
    this.start("xev", ["-root", "-event", "substructure"], { onOutput: (d) => (this.rootLog += d) });
    await delay(200);
  }

  // Windows whose name is exactly `name` (xdotool matches without regard to case, and GTK's
  // hidden leader window carries the program's lower-case name).
  async windowsNamed(name) {
    const out = await this.run("xdotool", ["search", "--name", `^${name}$`]).catch(() => "");
    const ids = out.split("\n").filter(Boolean);
    const named = [];
    for (const id of ids) {
      const prop = await this.run("xprop", ["-id", id, "WM_NAME"]).catch(() => "");
      if (prop.includes(`= "${name}"`)) named.push(id);
    }
    return named;
  }

  async xwininfo(id) {
    // Given no window, xwininfo waits for a click to pick one: a test that lost its window
    // would hang there instead of failing.
    if (!/^(0x[0-9a-f]+|\d+)$/i.test(String(id))) throw new Error(`not a window id: ${id}`);
    const out = await this.run("xwininfo", ["-id", id]);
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

  // Waits until window `id` is shown where the program places it, the top centre of the
  // screen, and answers its xwininfo. The program maps its window at the origin and moves it a
  // moment later (later still on a busy machine), so a place read at the map can be stale.
  placedWindow(id) {
    return this.until("the window to be shown at the top centre", async () => {
      const info = await this.xwininfo(id);
      return info.mapState === "IsViewable" && Math.abs(info.x + info.width / 2 - SCREEN.width / 2) <= 1 && info;
    });
  }

  xprop(id, name) {
    return this.run("xprop", ["-id", id, name]);
  }

  // The screen as RGB pixels, from a PPM screenshot. `import` writes 16 bits a sample unless
  // told otherwise; the reader follows whatever depth the header gives.
  async screenshot() {
    const ppm = await this.run("import", ["-window", "root", "-depth", "8", "ppm:-"], { encoding: "buffer" });
    return readPpm(ppm);
  }

  // Whether the backdrop holds the pointer now: the X server tells it with a crossing event
  // whenever the window above starts or stops letting the pointer through, even while the
  // pointer stands still.
  pointerInBackdrop() {
    const enter = this.backdropLog.lastIndexOf("EnterNotify");
    return enter >= 0 && enter > this.backdropLog.lastIndexOf("LeaveNotify");
  }

  // Puts the pointer at (x, y) and waits until the backdrop beneath the window holds it
  // (`through`) or not, so whatever switches the window's input has its moment.
  async pointerAt(x, y, through, what) {
    await this.run("xdotool", ["mousemove", String(x), String(y)]);
    await this.until(what, async () => this.pointerInBackdrop() === through);
  }
}
