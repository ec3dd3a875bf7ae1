// A private Wayland session for the window tests: a compositor (mutter or kwin) nested in an
// Xvfb of its own, so that xdotool on that Xvfb gives it real pointer and key input, with its
// XWayland for the program under test and a native Wayland client (weston-eventdemo) that logs
// every pointer, button, focus and key event it receives.

import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync, chmodSync } from "node:fs";
import path from "node:path";

import { Session, readPpm, startXvfb } from "./x11.mjs";

export const SCREEN = { width: 1920, height: 1080 };

export class WaylandSession extends Session {
  constructor(name, compositor) {
    super(name);
    this.compositor = compositor;
    this.runtime = path.join(this.home, "runtime");
    mkdirSync(this.runtime, { mode: 0o700 });
    this.compositorLog = "";
    this.clientLog = "";
    this.hostEnv = null; // the Xvfb the compositor shows in, where xdotool and import act
    this.env = null; // what a client of the compositor gets: WAYLAND_DISPLAY and XWayland's DISPLAY
  }

  async open() {
    const host = await startXvfb(SCREEN, this.children);
    const bus = path.join(this.home, "bus");
    const base = {
      PATH: process.env.PATH,
      HOME: this.home,
      XDG_RUNTIME_DIR: this.runtime,
      XDG_DATA_HOME: path.join(this.home, "data"),
      XDG_CONFIG_HOME: path.join(this.home, "config"),
      XDG_CACHE_HOME: path.join(this.home, "cache"),
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${bus}`,
      NO_AT_BRIDGE: "1",
    };
    this.hostEnv = { ...base, DISPLAY: host };
    this.start("dbus-daemon", ["--session", "--nofork", `--address=unix:path=${bus}`], { env: this.hostEnv });
    await this.until("the session bus", async () => existsSync(bus));

    const socket = "wayland-tavrel";
    const announce = path.join(this.home, "xwayland-env");
    let xdisplay;
    let xauthority;
    if (this.compositor === "mutter") {
      this.start("mutter", ["--nested", "--wayland", `--wayland-display=${socket}`], {
        env: { ...this.hostEnv, MUTTER_DEBUG_DUMMY_MODE_SPECS: `${SCREEN.width}x${SCREEN.height}` },
        onOutput: (d) => (this.compositorLog += d),
      });
      // mutter starts its XWayland at once and names its display.
      xdisplay = await this.until("mutter's XWayland", async () => this.compositorLog.match(/Using public X11 display (:\d+)/)?.[1], 60000);
      xauthority = await this.until("mutter's XWayland authority", async () => {
        const file = readdirSync(this.runtime).find((f) => f.startsWith(".mutter-Xwaylandauth."));
        return file && path.join(this.runtime, file);
      });
    } else {
      // Debian's kwin_wayland carries a file capability that a container refuses to grant; a
      // copy (which drops it) runs, under the same name.
      const bin = path.join(this.home, "bin");
      mkdirSync(bin);
      const kwin = path.join(bin, "kwin_wayland");
      copyFileSync("/usr/bin/kwin_wayland", kwin);
      chmodSync(kwin, 0o755);
      // kwin hands its clients' environment to the programs it starts once XWayland is up.
      const tell = path.join(this.home, "tell-xwayland");
      writeFileSync(tell, `#!/bin/sh\nprintf '%s\\n%s\\n' "$DISPLAY" "$XAUTHORITY" > '${announce}.part' && mv '${announce}.part' '${announce}'\n`);
      chmodSync(tell, 0o755);
      this.start(
        kwin,
        ["--x11-display", host, "--width", String(SCREEN.width), "--height", String(SCREEN.height), "--xwayland", "--socket", socket, "--no-lockscreen", tell],
        { env: this.hostEnv, onOutput: (d) => (this.compositorLog += d) },
      );
      [xdisplay, xauthority] = await this.until("kwin's XWayland", async () => existsSync(announce) && readFileSync(announce, "utf8").split("\n"), 60000);
    }
    this.env = { ...base, WAYLAND_DISPLAY: socket, DISPLAY: xdisplay, ...(xauthority ? { XAUTHORITY: xauthority } : {}) };
    await this.until("the compositor's Wayland socket", async () => existsSync(path.join(this.runtime, socket)));
  }

  // The native client beneath: as large as the screen allows, logging everything it gets.
  async startClient() {
    this.start(
      "stdbuf",
      ["-oL", "weston-eventdemo", "-w", String(SCREEN.width), "-h", String(SCREEN.height), "--log-focus", "--log-key", "--log-button", "--log-motion"],
      { onOutput: (d) => (this.clientLog += d) },
    );
    // Its frame shows its title at the top, and its content a red box in the middle: until it
    // has drawn that too, the screen beneath the island is not yet the desktop the tests see.
    await this.until("the native client on screen", async () => {
      const shot = await this.screenshot();
      const [r, g, b] = shot.at(SCREEN.width / 2, SCREEN.height / 2);
      if (!(r > 200 && g < 60 && b < 60)) return false;
      for (let y = 0; y < 60; y++) {
        const [r, g, b] = shot.at(SCREEN.width / 2 - 200, y);
        if (r + g + b > 600) return true;
      }
      return false;
    }, 90000);
  }

  // Pointer and keys as the user gives them: on the Xvfb the compositor reads its input from.
  input(...args) {
    return this.run("xdotool", args, { env: this.hostEnv });
  }

  async screenshot() {
    const ppm = await this.run("import", ["-window", "root", "-depth", "8", "ppm:-"], { encoding: "buffer", env: this.hostEnv });
    return readPpm(ppm);
  }

  // What the native client logged of one kind ("button", "key", "motion") since `from` (an
  // offset into its log).
  clientEvents(kind, from = 0) {
    return this.clientLog.slice(from).split("\n").filter((l) => l.startsWith(`${kind} `));
  }
}
