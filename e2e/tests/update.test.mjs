// Self-update in Chromium against the real native side: an installed host pointed at a loopback
// update server with a throwaway minisign key (made here, never stored) checks, downloads,
// verifies and swaps in the signed build, the page shows "Update ready", and Restart starts the
// new copy with "--after-update" in the install folder. A start after the version changed shows
// "What's new" once. Screenshots go to e2e/test-results/update/.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { closeAll, openPage, pageRequest, startHost, until } from "../harness.mjs";

const SHOTS = resolve(import.meta.dirname, "../test-results/update");
const CHANGELOG = [
  { version: "0.1.3", date: "2025-03-10", en: ["Update notes arrive with the update"], tr: ["Notlar güncellemeyle gelir"] },
  { version: "0.1.2", date: "2025-03-01", en: ["Faster start", "Fewer wake-ups"], tr: ["Daha hızlı açılış", "Daha az uyanma"] },
  { version: "0.1.1", date: "2025-02-20", en: ["Lyrics offsets"], tr: ["Şarkı sözü kayması"] },
];

let keys, server, base, marker;
let served = { manifest: "{}", build: Buffer.alloc(0) };

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  keys = await mkdtemp(join(tmpdir(), "tavrel-update-keys-"));
  execFileSync("minisign", ["-G", "-W", "-f", "-p", join(keys, "pub.key"), "-s", join(keys, "sec.key")], { stdio: "ignore" });
  server = createServer((req, res) => {
    if (req.url === "/latest.json") {
      res.writeHead(200, { "content-type": "application/json" });
      return res.end(served.manifest);
    }
    if (req.url === "/Tavrel") {
      res.writeHead(200, { "content-length": served.build.length });
      return res.end(served.build);
    }
    res.writeHead(404).end();
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  await closeAll();
  server?.close();
  if (keys) await rm(keys, { recursive: true, force: true });
});

/** A new "build": a script that records how it was started. */
async function signedBuild(version) {
  marker = join(keys, `started-${version}.txt`);
  const build = Buffer.from(`#!/bin/sh\nprintf '%s|%s' "$PWD" "$*" > '${marker}'\n`);
  const file = join(keys, "Tavrel");
  await writeFile(file, build);
  execFileSync("minisign", ["-S", "-s", join(keys, "sec.key"), "-m", file, "-t", `tavrel ${version}`], { stdio: "ignore" });
  const signature = await readFile(`${file}.minisig`, "utf8");
  served = {
    build,
    manifest: JSON.stringify({
      version,
      platforms: { "linux-x86_64": { url: `${base}/Tavrel`, signature: Buffer.from(signature).toString("base64") } },
      changelog: CHANGELOG,
    }),
  };
  return build;
}

async function pubkeyEnv() {
  const text = await readFile(join(keys, "pub.key"), "utf8");
  return { TAVREL_HOST_UPDATE_ENDPOINT: `${base}/latest.json`, TAVREL_HOST_UPDATER_PUBKEY: Buffer.from(text).toString("base64") };
}

const view = (page) => page.locator(".island").getAttribute("data-view");

test("a signed newer build is installed, announced and restarted into", async () => {
  const build = await signedBuild("0.1.3");
  // Only this test's check runs: the periodic one is switched off (a slow start could reach
  // its first turn otherwise).
  const root = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
  await mkdir(join(root, "config", "com.halvo.tavrel"), { recursive: true });
  await writeFile(join(root, "config", "com.halvo.tavrel", "settings.json"), JSON.stringify({ general: { autoUpdate: false } }));
  const host = await startHost({ installed: true, env: await pubkeyEnv(), root });
  const { page } = await openPage(host);
  // Not a first run: the seen version is the running one, so no "What's new" now.
  await page.evaluate(() => localStorage.setItem("tavrel.seenVersion", JSON.stringify("0.1.2")));
  await page.reload();
  await until(() => view(page), (v) => v === "idle", "the idle island");

  const answer = await pageRequest(host, "check_update");
  assert.deepEqual(answer, { kind: "reply", id: answer.id, ok: true, value: "0.1.3" });
  await page.getByText("Update ready · v0.1.3").waitFor();
  assert.equal(await view(page), "update-ready");
  await page.waitForTimeout(400); // let the spring settle for the picture
  await page.screenshot({ path: join(SHOTS, "update-ready.png") });

  const statuses = host.messages().filter((m) => m.kind === "event" && m.event === "update-status").map((m) => m.payload);
  assert.deepEqual(statuses[0], { state: "checking", version: null, progress: null, error: null });
  assert.deepEqual(statuses.at(-1), { state: "ready", version: "0.1.3", progress: null, error: null });
  assert.ok(statuses.some((s) => s.state === "downloading" && s.progress === 1));

  const folder = join(host.root, "data", "Programs", "Tavrel");
  assert.deepEqual(await readFile(join(folder, "Tavrel.exe")), build);
  assert.ok((await stat(join(folder, "Tavrel.old.exe"))).size > 1000, "the previous build is kept");
  assert.equal((await stat(join(folder, "Tavrel.exe"))).mode & 0o777, 0o755);
  const saved = JSON.parse(await readFile(join(host.root, "config", "com.halvo.tavrel", "changelog.json"), "utf8"));
  assert.deepEqual(saved, CHANGELOG);

  await page.getByText("Restart", { exact: true }).click();
  const code = await host.exited;
  assert.equal(code, 0);
  const started = await until(() => readFile(marker, "utf8").catch(() => ""), (t) => t !== "", "the new copy's mark");
  assert.equal(started, `${folder}|--after-update`);
});

test("a build signed with another key is refused and nothing changes", async () => {
  await signedBuild("0.1.3");
  const other = await mkdtemp(join(tmpdir(), "tavrel-update-other-"));
  try {
    execFileSync("minisign", ["-G", "-W", "-f", "-p", join(other, "pub.key"), "-s", join(other, "sec.key")], { stdio: "ignore" });
    const text = await readFile(join(other, "pub.key"), "utf8");
    // As above, only this test's check runs: the periodic one, reached by a slow start, would
    // hold the updater and answer this one "busy".
    const root = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
    await mkdir(join(root, "config", "com.halvo.tavrel"), { recursive: true });
    await writeFile(join(root, "config", "com.halvo.tavrel", "settings.json"), JSON.stringify({ general: { autoUpdate: false } }));
    const host = await startHost({
      installed: true,
      env: { TAVREL_HOST_UPDATE_ENDPOINT: `${base}/latest.json`, TAVREL_HOST_UPDATER_PUBKEY: Buffer.from(text).toString("base64") },
      root,
    });
    const { page } = await openPage(host);
    const answer = await pageRequest(host, "check_update");
    assert.deepEqual(answer.error, "the update signature was made with a different key");
    const folder = join(host.root, "data", "Programs", "Tavrel");
    const installed = await readFile(join(folder, "Tavrel.exe"));
    assert.ok(installed.length > 1000, "the installed build is still the host");
    await assert.rejects(stat(join(folder, "Tavrel.new.exe")));
    assert.notEqual(await view(page), "update-ready");
  } finally {
    await rm(other, { recursive: true, force: true });
  }
});

test("the first start of a newer version shows its notes once", async () => {
  const host = await startHost({ installed: true });
  const config = join(host.root, "config", "com.halvo.tavrel");
  await mkdir(config, { recursive: true });
  await writeFile(join(config, "changelog.json"), JSON.stringify(CHANGELOG));
  const { page } = await openPage(host);
  // The version shown last was 0.1.0; this copy runs 0.1.2.
  await page.evaluate(() => localStorage.setItem("tavrel.seenVersion", JSON.stringify("0.1.0")));
  await page.reload();
  await page.getByText("What's new").waitFor();
  assert.equal(await view(page), "whats-new");
  assert.ok(await page.getByText("Faster start").isVisible());
  assert.ok(await page.getByText("Lyrics offsets").isVisible());
  assert.equal(await page.getByText("Update notes arrive with the update").count(), 0);
  await page.waitForTimeout(900); // the rows slide in
  await page.screenshot({ path: join(SHOTS, "whats-new.png") });

  await page.getByText("Got it").click();
  await until(() => view(page), (v) => v === "idle", "the idle island");
  assert.equal(await page.evaluate(() => localStorage.getItem("tavrel.seenVersion")), JSON.stringify("0.1.2"));
  await page.reload();
  await until(() => view(page), (v) => v === "idle", "the idle island after a new start");
  await page.waitForTimeout(300);
  assert.equal(await page.getByText("What's new").count(), 0);
});
