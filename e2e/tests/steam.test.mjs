// The Steam monitor end to end: a Steam client's files under the host's HOME and network
// counters in a folder laid out like /sys/class/net, rewritten by the test, make "steam" events
// at the page.

import assert from "node:assert/strict";
import { appendFile, mkdir, mkdtemp, rename, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { closeAll, openPage, pageRequest, startHost } from "../harness.mjs";

after(closeAll);

const MANIFEST_DOWNLOADED = 1_048_576;
const LOG_TOTAL = 4_194_304;

async function write(path, text) {
  await mkdir(join(path, ".."), { recursive: true });
  await writeFile(path, text);
}

/** A home with the Linux client's registry file pointing at a Steam folder with one download. */
async function steamHome(root) {
  const steam = join(root, "Steam");
  await write(
    join(root, ".steam", "registry.vdf"),
    `"Registry"\n{\n\t"HKCU"\n\t{\n\t\t"Software"\n\t\t{\n\t\t\t"Valve"\n\t\t\t{\n\t\t\t\t"Steam"\n\t\t\t\t{\n` +
      `\t\t\t\t\t"SteamPath"\t\t"${steam}"\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n`,
  );
  await write(
    join(steam, "logs", "content_log.txt"),
    "ed 0/1] the cut-off first line\n" +
      `[2025-03-01 10:00:00] AppID 730 update started : download 0/${LOG_TOTAL}, store 0/0, stage 0/5242880\n` +
      "[2025-03-01 10:00:00] AppID 730 App update changed : Running Update,Downloading \r\n",
  );
  await write(
    join(steam, "steamapps", "libraryfolders.vdf"),
    `"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"${steam}"\n\t\t"label"\t\t""\n\t}\n}\n`,
  );
  await write(
    join(steam, "steamapps", "appmanifest_730.acf"),
    `"AppState"\n{\n\t"appid"\t\t"730"\n\t"name"\t\t"Sample Game"\n\t"BytesToDownload"\t\t"8388608"\n` +
      `\t"BytesDownloaded"\t\t"${MANIFEST_DOWNLOADED}"\n\t"BytesToStage"\t\t"5242880"\n\t"BytesStaged"\t\t"0"\n}\n`,
  );
  return join(steam, "logs", "content_log.txt");
}

/** eth0 (a device, up) with `rx` bytes received, and a loopback that never counts. */
async function setCounters(net, rx) {
  await write(join(net, "eth0", "operstate"), "up\n");
  await mkdir(join(net, "eth0", "device"), { recursive: true });
  // Replaced whole, as sysfs shows it: a pass never reads a half-written counter.
  const counter = join(net, "eth0", "statistics", "rx_bytes");
  await write(counter + ".new", `${rx}\n`);
  await rename(counter + ".new", counter);
  await write(join(net, "lo", "operstate"), "unknown\n");
  await write(join(net, "lo", "statistics", "rx_bytes"), "987654321\n");
}

test("a download in Steam's files and the adapters' counters reach the page as steam events", async () => {
  const root = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
  const net = join(root, "sysfs-net");
  const log = await steamHome(root);
  await setCounters(net, 5_000_000);

  const host = await startHost({ installed: true, root, env: { TAVREL_SYSFS_NET_ROOT: net } });
  await openPage(host);
  const listen = await pageRequest(host, "shell:listen", { event: "steam" });
  assert.equal(listen.ok, true);
  const steamEvents = () =>
    host.messages().filter((m) => m.kind === "event" && m.event === "steam" && m.id === listen.value);
  // The first "steam" payload (seen or to come) that `want` accepts.
  const nextSteam = async (want) => {
    const line = await host.waitFor(
      (l) => l.kind === "page" && l.message.event === "steam" && l.message.id === listen.value && want(l.message.payload),
      15000,
    );
    return line.message.payload;
  };

  // Two megabytes arrive between two of Steam's manifest writes: the progress moves on by them,
  // with a speed and the time left at that speed.
  await setCounters(net, 7_000_000);
  const moving = await nextSteam((p) => p !== null && p.downloaded > MANIFEST_DOWNLOADED);
  const { speedBps, etaSecs, ...figures } = moving;
  assert.deepEqual(Object.keys(moving), ["appId", "name", "phase", "downloaded", "total", "speedBps", "etaSecs", "done"]);
  assert.deepEqual(figures, {
    appId: 730,
    name: "Sample Game",
    phase: "downloading",
    downloaded: MANIFEST_DOWNLOADED + 2_000_000,
    total: LOG_TOTAL,
    done: false,
  });
  assert.ok(speedBps > 1024, `speed ${speedBps}`);
  assert.ok(Math.abs(etaSecs - (LOG_TOTAL - moving.downloaded) / speedBps) < 1e-6, `eta ${etaSecs}`);

  // Steam logs the end: a finished record first, then nothing.
  await appendFile(log, "[2025-03-01 10:05:00] AppID 730 finished update\n");
  const done = await nextSteam((p) => p !== null && p.done);
  assert.deepEqual(done, {
    appId: 730,
    name: "Sample Game",
    phase: "done",
    downloaded: LOG_TOTAL,
    total: LOG_TOTAL,
    speedBps: 0,
    etaSecs: null,
    done: true,
  });
  await nextSteam((p) => p === null);
  assert.deepEqual(steamEvents().map((m) => m.payload?.done ?? null).slice(-2), [true, null]);
  await host.stop();
});
