// The tests' fake Discord client (build/tavrel-fake-discord, e2e/fake_discord.cpp) as a child
// process: scripted with its control lines, its received frames read back.
//
//   const discord = await FakeDiscord.start(join(host.root, "run", "discord-ipc-0"));
//   await discord.send({ op: "hold", cmd: "AUTHORIZE" });
//   await discord.waitFor((l) => l.kind === "frame" && JSON.parse(l.body).cmd === "AUTHORIZE");
//
// With `{ wine: true }` the Windows build's copy (tavrel-fake-discord.exe beside
// TAVREL_WINE_HOST) runs under Wine in $WINEPREFIX and serves the named pipe given in place of
// the socket, e.g. "\\\\.\\pipe\\discord-ipc-0": the same conversation, for the Windows host.

import { spawn } from "node:child_process";
import { dirname, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const FAKE_DISCORD = process.env.TAVREL_FAKE_DISCORD ?? resolve(here, "../build/tavrel-fake-discord");
const WINE_HOST = process.env.TAVREL_WINE_HOST;
const WINE_FAKE_DISCORD = WINE_HOST && resolve(dirname(WINE_HOST), "tavrel-fake-discord.exe");
const WINE_RUN = resolve(here, "../scripts/wine-run.sh");

export class FakeDiscord {
  static async start(socket, { wine = false } = {}) {
    if (wine && !WINE_FAKE_DISCORD) throw new Error("a fake Discord under Wine needs TAVREL_WINE_HOST");
    const child = wine
      ? spawn(WINE_RUN, [WINE_FAKE_DISCORD, socket], { stdio: ["pipe", "pipe", "inherit"] })
      : spawn(FAKE_DISCORD, [socket], { stdio: ["pipe", "pipe", "inherit"] });
    const fake = new FakeDiscord(child);
    // A Wine program takes its time to start on a loaded machine.
    await fake.waitFor((l) => l.kind === "ready", wine ? 60000 : 15000);
    return fake;
  }

  constructor(child) {
    this.child = child;
    this.lines = [];
    this.waiters = [];
    this.seq = 0;
    this.exited = new Promise((ok) => child.on("exit", ok));
    createInterface({ input: child.stdout }).on("line", (text) => {
      this.lines.push(JSON.parse(text));
      for (const w of [...this.waiters]) w();
    });
  }

  /** Resolves with the first line (seen or to come) for which `test` holds. */
  waitFor(test, timeoutMs = 15000) {
    return new Promise((ok, fail) => {
      const check = () => {
        const found = this.lines.find(test);
        if (!found) return;
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
        ok(found);
      };
      const timer = setTimeout(() => fail(new Error("fake Discord: timed out waiting for a line")), timeoutMs);
      this.waiters.push(check);
      check();
    });
  }

  /** One control line; rejects when the fake refuses it. */
  async send(line) {
    const seq = ++this.seq;
    this.child.stdin.write(JSON.stringify(line) + "\n");
    const answer = await this.waitFor((l) => l.seq === seq);
    if (answer.kind !== "ok") throw new Error(`fake Discord refused ${JSON.stringify(line)}`);
  }

  /** The commands received so far, as parsed bodies. */
  commands() {
    return this.lines.filter((l) => l.kind === "frame" && l.opcode === 1).map((l) => JSON.parse(l.body));
  }

  /** The first command named `cmd` (seen or to come) that `test` accepts. */
  async command(cmd, test = () => true) {
    const line = await this.waitFor((l) => {
      if (l.kind !== "frame") return false;
      const body = JSON.parse(l.body);
      return body.cmd === cmd && test(body);
    });
    return JSON.parse(line.body);
  }

  async stop() {
    this.child.stdin.end();
    await this.exited;
  }
}
