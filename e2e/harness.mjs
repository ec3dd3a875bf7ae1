// The browser harness: starts `tavrel-host` in a private user folder, opens the built page in
// Debian's Chromium, serves the page from the host's own embedded table and carries the bridge
// (src/shell/BRIDGE.md) between the two. The host speaks JSON lines (see
// src/shell/headless/stdio_host.hpp); nothing here opens a network port, and every request the
// page makes to anywhere else is refused.
//
//   const host = await startHost();            // or startHost({ installed: true }) for App mode
//   const { page } = await openPage(host);     // the page, running against the host
//   await host.control("cursor", { x: 10, y: 20 });
//   await host.waitFor((l) => l.kind === "op" && l.op === "show");
//   await closeAll();

import { spawn } from "node:child_process";
import { copyFile, mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const HOST_BINARY = process.env.TAVREL_HOST ?? resolve(here, "../build/tavrel-host");
export const ORIGIN = "http://tavrel.localhost";
// The Windows build's host, run under Wine in the prefix $WINEPREFIX (scripts/wine-run.sh),
// in place of the Linux host: TAVREL_WINE_HOST names its tavrel-host.exe.
export const WINE_HOST = process.env.TAVREL_WINE_HOST ?? null;
const WINE_RUN = resolve(here, "../scripts/wine-run.sh");
// Chromium (TAVREL_CHROMIUM, else Debian's) through a launcher that merges the lists of
// features switched off, so the one below adds to Playwright's instead of replacing it.
const CHROMIUM = resolve(here, "chromium.sh");
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  // The address bar's suggestion popups, which a browser without a window never shows, are
  // otherwise made at start in a page process of their own: a quarter of a start's work.
  "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup",
];
const open = new Set();

export class Host {
  constructor(child, root) {
    this.child = child;
    this.root = root;
    /** Every line the host wrote, parsed, in order. */
    this.lines = [];
    this.stderr = "";
    this.exitCode = null;
    this.page = null;
    this.seq = 1;
    this.waiters = [];
    this.answers = new Map();
    /** The pages opened against this host, closed when it stops. */
    this.sessions = [];
    this.exited = new Promise((resolveExit) => {
      child.on("exit", (code, signal) => {
        this.exitCode = code ?? 128;
        this.notify();
        resolveExit(code ?? (signal ? 128 : 0));
      });
    });
    // A host that has ended (an uninstaller ends itself) may still be posted to by its page
    // before its pipe is seen closed: that line is dropped, as after the end (see write).
    child.stdin.on("error", (e) => {
      if (e.code !== "EPIPE") throw e;
    });
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (text) => (this.stderr += text));
    createInterface({ input: child.stdout }).on("line", (text) => this.receive(text));
  }

  receive(text) {
    let line;
    try {
      line = JSON.parse(text);
    } catch {
      line = { kind: "unreadable", text };
    }
    this.lines.push(line);
    if ((line.kind === "control" || line.kind === "asset") && this.answers.has(line.seq)) {
      this.answers.get(line.seq)(line);
      this.answers.delete(line.seq);
    }
    if (line.kind === "page" && this.page) {
      // The host's message goes to the page as a value, never as script text.
      this.page.evaluate((m) => window.__TAVREL_DELIVER__?.(m), line.message).catch(() => {});
    }
    this.notify();
  }

  notify() {
    for (const w of [...this.waiters]) w();
  }

  write(line) {
    // A page still running while its host is stopped may post once more: drop it.
    const stdin = this.child.stdin;
    if (stdin.destroyed || stdin.writableEnded) return;
    stdin.write(JSON.stringify(line) + "\n");
  }

  /** Sends a request as the page of `window` would. */
  sendPage(message, { window = "main", local = true } = {}) {
    this.write({ kind: "page", window, local, message });
  }

  /** Runs a control line; resolves with its value, rejects with its error text. */
  control(name, args = {}) {
    const seq = this.seq++;
    const answer = new Promise((ok, fail) =>
      this.answers.set(seq, (line) => (line.ok ? ok(line.value) : fail(new Error(line.error)))),
    );
    this.write({ kind: "control", seq, name, args });
    return answer;
  }

  /** One embedded file: { mime, body } or null when the table does not hold it. */
  async asset(path) {
    const seq = this.seq++;
    const answer = new Promise((ok) => this.answers.set(seq, ok));
    this.write({ kind: "asset", seq, path });
    const line = await answer;
    return line.ok ? { mime: line.mime, body: Buffer.from(line.body, "base64") } : null;
  }

  /** Resolves with the first line (already seen or to come) for which `test` holds. */
  waitFor(test, timeoutMs = 10000) {
    return new Promise((ok, fail) => {
      const check = () => {
        const found = this.lines.find(test);
        if (found) return done(() => ok(found));
        if (this.exitCode !== null) return done(() => fail(new Error(`host ended (${this.exitCode}) while waiting\n${this.stderr}`)));
      };
      const timer = setTimeout(() => done(() => fail(new Error(`timed out waiting for a host line\n${this.stderr}`))), timeoutMs);
      const done = (settle) => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
        settle();
      };
      this.waiters.push(check);
      check();
    });
  }

  /** The port the host's hook endpoint bound (App mode; the harness asks for any free one). */
  async hookPort(timeoutMs = 10000) {
    const found = () => /\[tavrel\] hook endpoint on port (\d+)\r?\n/.exec(this.stderr);
    if (!found()) {
      await new Promise((ok, fail) => {
        const check = () => {
          if (found()) return done(ok);
          if (this.exitCode !== null) return done(() => fail(new Error(`host ended (${this.exitCode})\n${this.stderr}`)));
        };
        const timer = setTimeout(() => done(() => fail(new Error(`no hook endpoint port\n${this.stderr}`))), timeoutMs);
        const done = (settle) => {
          clearTimeout(timer);
          this.child.stderr.off("data", check);
          settle();
        };
        this.child.stderr.on("data", check);
        check();
      });
    }
    return Number(found()[1]);
  }

  /** The messages handed to the page, in order. */
  messages() {
    return this.lines.filter((l) => l.kind === "page").map((l) => l.message);
  }

  /** The window operations carried out, in order. */
  ops() {
    return this.lines.filter((l) => l.kind === "op");
  }

  /** The reply to request `id`. */
  async reply(id, timeoutMs) {
    const line = await this.waitFor((l) => l.kind === "page" && l.message.kind === "reply" && l.message.id === id, timeoutMs);
    return line.message;
  }

  /** Ends the host (end of input) and resolves with its exit code. */
  async stop() {
    // Its pages first: one left open keeps drawing its animations until the file ends.
    for (const session of this.sessions) {
      await session.close();
      open.delete(session);
    }
    if (this.exitCode === null) this.child.stdin.end();
    const code = await this.exited;
    open.delete(this);
    if (!this.keepRoot) await rm(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    return code;
  }
}

/**
 * Starts the host with every user folder in a fresh temporary root. `installed` runs a copy from
 * the install folder (App mode); otherwise the build's copy runs as the installer (Setup mode).
 */
export async function startHost({ installed = false, args = [], env = {}, root = null } = {}) {
  if (WINE_HOST) return startWineHost({ installed, args, env });
  root ??= await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
  const dirs = { data: join(root, "data"), config: join(root, "config"), run: join(root, "run") };
  for (const d of Object.values(dirs)) await mkdir(d, { recursive: true, mode: 0o700 });
  let exe = HOST_BINARY;
  if (installed) {
    const folder = join(dirs.data, "Programs", "Tavrel");
    await mkdir(folder, { recursive: true });
    exe = join(folder, "Tavrel.exe");
    await copyFile(HOST_BINARY, exe);
  }
  const child = spawn(exe, args, {
    stdio: ["pipe", "pipe", "pipe"],
    env: {
      PATH: process.env.PATH,
      HOME: root,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      XDG_RUNTIME_DIR: dirs.run,
      TAVREL_PLATFORM_ROOT: join(root, "platform"),
      // The hook endpoint on a port the system picks, never the product's (see hookPort).
      TAVREL_HOOK_PORT: "0",
      ...env,
    },
  });
  const host = new Host(child, root);
  open.add(host);
  await host.waitFor((l) => l.kind === "ready");
  return host;
}

/**
 * The Windows host under Wine. Its user folders are the prefix's profile (the system's known
 * folders, which an environment variable does not move), so `root` is that profile and the
 * program's folders in it are removed first; tests using it run one at a time.
 */
async function startWineHost({ installed, args, env }) {
  const prefix = process.env.WINEPREFIX;
  if (!prefix) throw new Error("TAVREL_WINE_HOST needs WINEPREFIX");
  const user = process.env.USER ?? "root";
  const root = join(prefix, "drive_c", "users", user);
  const folders = winFolders(root);
  for (const dir of [folders.settings, folders.install]) await rm(dir, { recursive: true, force: true });
  let exe = WINE_HOST;
  if (installed) {
    await mkdir(folders.install, { recursive: true });
    exe = join(folders.install, "Tavrel.exe");
    await copyFile(WINE_HOST, exe);
  }
  const child = spawn(WINE_RUN, [exe, ...args], {
    stdio: ["pipe", "pipe", "pipe"],
    env: { PATH: process.env.PATH, HOME: process.env.HOME, WINEPREFIX: prefix, TAVREL_HOOK_PORT: "0", ...env },
  });
  const host = new Host(child, root);
  // The profile is the prefix's: it is left in place when the host stops.
  host.keepRoot = true;
  open.add(host);
  await host.waitFor((l) => l.kind === "ready", 60000);
  return host;
}

/** Where the Windows program keeps its files below the profile `root`. */
export function winFolders(root) {
  return {
    settings: join(root, "AppData", "Roaming", "com.halvo.tavrel"),
    install: join(root, "AppData", "Local", "Programs", "Tavrel"),
  };
}

/**
 * Opens the page of window `main` in Chromium against `host`. The page sees the same globals
 * the real window gives it: `__TAVREL_IPC__` before any script runs, and its deliveries.
 * `clock` puts the page's timers on Playwright's clock (running as usual until `pauseClock`).
 * The motion library hands opacity and transforms to the browser's own animations, which keep
 * the browser's time and would start late or never end on that clock; with `animate` out of
 * its sight (Element's own property, still reachable on every element), every animation runs
 * on the page's frames, and so on the test's clock.
 */
export async function openPage(host, { viewport = { width: 640, height: 480 }, clock = false } = {}) {
  const browser = await sharedBrowser();
  // The browser's language is English whatever the machine's locale, so the setup flow's first
  // language is the same on every machine.
  const context = await browser.newContext({ viewport, locale: "en-US" });
  // Registered before the page loads, so that a page that never loads is closed with its host.
  const session = { browser, context, page: null, close: () => context.close() };
  open.add(session);
  host.sessions.push(session);
  if (clock) {
    await context.clock.install();
    await context.addInitScript(() => {
      const animate = Element.prototype.animate;
      delete Element.prototype.animate;
      HTMLElement.prototype.animate = animate;
      SVGElement.prototype.animate = animate;
    });
  }
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const asset = await host.asset(url.pathname);
    if (!asset) return route.fulfill({ status: 404, contentType: "text/plain", body: "not found" });
    return route.fulfill({ status: 200, contentType: asset.mime, body: asset.body });
  });
  await context.exposeBinding("__tavrelPost", (_source, text) => {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    host.sendPage(message);
  });
  await context.addInitScript(() => {
    window.__TAVREL_IPC__ = { postMessage: (text) => window.__tavrelPost(String(text)) };
  });
  const page = (session.page = await context.newPage());
  host.page = page;
  await page.goto(`${ORIGIN}/index.html`);
  return session;
}

// One browser for every page of a test file: each page gets a context of its own (its own
// storage, routes and clock), which starts as empty as a new browser at a fraction of the cost.
let browserStarting = null;
function sharedBrowser() {
  browserStarting ??= chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS }).then((browser) => {
    browser.on("disconnected", () => (browserStarting = null));
    return browser;
  });
  return browserStarting;
}

/**
 * Stops the page's clock (opened with `clock`): from here its timers, animation frames and
 * `performance.now()` move only by `page.clock.runFor`, so what the page holds for a time stays
 * until the test moves the clock past it, however slow the machine. The page's time runs on
 * while this is asked, so the stop is set a little ahead of it; answers the page's time then.
 */
export async function pauseClock(page) {
  for (let ahead = 500; ; ahead *= 2) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return now + ahead;
    } catch (e) {
      // Only a page that ran past the mark is asked again, further ahead.
      if (!/past/.test(e.message) || ahead > 60000) throw e;
    }
  }
}

/** Lets the page's pending work run (a message task queues behind the renders and effects
 * already waiting), so a timer an effect sets is set before the clock moves on. */
export function pageSettled(page) {
  return page.evaluate(
    () =>
      new Promise((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(null);
      }),
  );
}

/** Sends one raw request from inside the page (past the page's own bridge module). */
export async function pageRequest(host, cmd, args = {}) {
  const id = 1_000_000 + host.seq++;
  await host.page.evaluate((text) => window.__TAVREL_IPC__.postMessage(text), JSON.stringify({ id, cmd, args }));
  return host.reply(id);
}

/** Closes every browser and host still open (for an `after` hook). */
export async function closeAll() {
  // Pages first, so none posts to a host that is already gone.
  const items = [...open].sort((a, b) => Number(a instanceof Host) - Number(b instanceof Host));
  for (const item of items) {
    if (item instanceof Host) await item.stop();
    else await item.close();
    open.delete(item);
  }
  const browser = await browserStarting?.catch(() => null);
  await browser?.close();
}

/** Resolves once `probe()` returns a value `ok` accepts; past the time limit it fails with the
 * last value seen. */
export async function until(probe, ok, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  let value;
  for (;;) {
    value = await probe();
    if (ok(value)) return value;
    if (Date.now() > deadline) throw new Error(`${what}: last seen ${JSON.stringify(value)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
