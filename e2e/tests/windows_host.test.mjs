// The page against the Windows build's host under Wine (TAVREL_WINE_HOST; skipped without it):
// the settings round trip into the Windows profile, and the hook endpoint on Winsock.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { request } from "node:http";
import { join } from "node:path";
import { after, test } from "node:test";
import { WINE_HOST, closeAll, openPage, pageRequest, startHost, winFolders } from "../harness.mjs";

const options = { skip: WINE_HOST ? false : "TAVREL_WINE_HOST names no Windows host", concurrency: 1 };
after(closeAll);

function post(port, body) {
  return new Promise((ok, fail) => {
    const req = request({ host: "127.0.0.1", port, method: "POST", path: "/", headers: { "Content-Type": "application/json" } }, (res) => {
      res.resume();
      res.on("end", () => ok(res.statusCode));
    });
    req.on("error", fail);
    req.end(body);
  });
}

test("the Windows host: settings written by the page reach the profile and read back", options, async () => {
  const host = await startHost();
  await openPage(host);
  const tree = { general: { language: "tr", autostart: false }, display: { offsetY: 12 } };
  const set = await pageRequest(host, "set_settings", { value: tree });
  assert.deepEqual([set.ok, set.value], [true, null]);
  assert.deepEqual((await pageRequest(host, "get_settings")).value, tree);
  const file = await readFile(join(winFolders(host.root).settings, "settings.json"), "utf8");
  assert.deepEqual(JSON.parse(file), tree);
  await closeAll();
});

test("the Windows host: a hook posted to its endpoint reaches the page", options, async () => {
  const host = await startHost({ installed: true });
  const { page } = await openPage(host);
  // The page listens for hooks once it is up.
  await page.waitForSelector(".island[data-view=idle]", { timeout: 60000 });
  const port = await host.hookPort(60000);
  assert.notEqual(port, 47631);
  assert.equal(await post(port, JSON.stringify({ session_id: "w1", hook_event_name: "Stop" })), 204);
  await host.waitFor((l) => l.kind === "page" && l.message.event === "claude-hook" && l.message.payload?.session_id === "w1");
  await closeAll();
});
