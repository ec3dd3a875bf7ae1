// The Steam monitor end to end: a Steam client's files under the host's HOME and network
// counters in a folder laid out like /sys/class/net, rewritten by the test, make "steam" events
// at the page.

import assert from "node:assert/strict";
import { appendFile, mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { closeAll, openPage, pageRequest, startHost } from "../harness.mjs";
import { LOG_TOTAL, MANIFEST_DOWNLOADED, setCounters, steamHome } from "../steam_fixture.mjs";

after(closeAll);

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
  const nextSteam = async (want, timeoutMs = 15000) => {
    const line = await host.waitFor(
      (l) => l.kind === "page" && l.message.event === "steam" && l.message.id === listen.value && want(l.message.payload),
      timeoutMs,
    );
    return line.message.payload;
  };

  // Megabytes arrive between two of Steam's manifest writes: the progress moves on by them, with
  // a speed and the time left at that speed. The monitor reads the counters' base on its first
  // pass, which a busy machine may make only after a write of the test's: two more megabytes
  // arrive at each look until a pass has seen some arrive, and the progress has moved on by
  // whole steps of them.
  const base = 5_000_000;
  let counters = base;
  let moving = null;
  for (let look = 0; !moving && look < 10; look++) {
    counters += 2_000_000;
    await setCounters(net, counters);
    moving = await nextSteam((p) => p !== null && p.downloaded > MANIFEST_DOWNLOADED, 3000).catch(() => null);
  }
  assert.ok(moving, `the progress moved on with ${counters - base} bytes arrived`);
  const { speedBps, etaSecs, downloaded, ...figures } = moving;
  assert.deepEqual(Object.keys(moving), ["appId", "name", "phase", "downloaded", "total", "speedBps", "etaSecs", "done"]);
  assert.deepEqual(figures, {
    appId: 730,
    name: "Sample Game",
    phase: "downloading",
    total: LOG_TOTAL,
    done: false,
  });
  const arrived = downloaded - MANIFEST_DOWNLOADED;
  assert.ok(arrived > 0 && arrived % 2_000_000 === 0 && arrived <= counters - base, `moved on by ${arrived} of ${counters - base}`);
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
