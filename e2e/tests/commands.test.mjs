import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { closeAll, openPage, pageRequest, startHost } from "../harness.mjs";

let host;

before(async () => {
  host = await startHost();
  await openPage(host);
});
after(closeAll);

const event = (name, listener) => (l) =>
  l.kind === "page" && l.message.kind === "event" && l.message.event === name && l.message.id === listener;

test("settings written by the page are stored, told to listeners and read back", async () => {
  const listen = await pageRequest(host, "shell:listen", { event: "settings-changed" });
  const tree = { general: { language: "tr", autostart: false }, display: { offsetY: 12 } };
  const set = await pageRequest(host, "set_settings", { value: tree });
  assert.deepEqual([set.ok, set.value], [true, null]);
  const changed = await host.waitFor(event("settings-changed", listen.value));
  assert.deepEqual(changed.message.payload, tree);
  const got = await pageRequest(host, "get_settings");
  assert.deepEqual(got.value, tree);
  const file = await readFile(join(host.root, "config", "com.halvo.tavrel", "settings.json"), "utf8");
  assert.deepEqual(JSON.parse(file), tree);

  const bad = await pageRequest(host, "set_settings", {});
  assert.equal(bad.error, "invalid args `value` for command `set_settings`: command set_settings missing required key value");
});

test("the window sits at the top centre of the chosen monitor, the offset below its edge", async () => {
  await host.control("monitors", {
    monitors: [
      { name: "LEFT", x: 0, y: 0, width: 1920, height: 1080 },
      { name: "RIGHT", x: 1920, y: 0, width: 2560, height: 1440, scale: 1.5 },
    ],
    primary: "RIGHT",
  });
  const monitors = await pageRequest(host, "list_monitors");
  assert.deepEqual(monitors.value, [
    { id: "LEFT", width: 1920, height: 1080, primary: false },
    { id: "RIGHT", width: 2560, height: 1440, primary: true },
  ]);
  // The primary monitor at scale 1.5: 12 logical pixels are 18 physical ones.
  await host.waitFor((l) => l.kind === "op" && l.op === "set_position" && l.value.x === 1920 + 960 && l.value.y === 18);
  await pageRequest(host, "set_settings", { value: { display: { monitor: "LEFT", offsetY: 0 } } });
  await host.waitFor((l) => l.kind === "op" && l.op === "set_position" && l.value.x === 640 && l.value.y === 0);
});

test("a fullscreen window on the chosen monitor is told to the page", async () => {
  await pageRequest(host, "set_settings", { value: {} });
  await host.control("monitors", { monitors: [{ name: "ONE", x: 0, y: 0, width: 1920, height: 1080 }], primary: "ONE" });
  const listen = await pageRequest(host, "shell:listen", { event: "fullscreen" });
  const screen = [0, 0, 1920, 1080];
  await host.control("foreground", { window: { pid: 4242, class: "Game", rect: screen, monitor: screen } });
  await host.waitFor((l) => event("fullscreen", listen.value)(l) && l.message.payload === true);
  await host.control("foreground", { window: { pid: "self", rect: screen, monitor: screen } });
  await host.waitFor((l) => event("fullscreen", listen.value)(l) && l.message.payload === false);
});

test("links and the notification privacy page go to the desktop's handler", async () => {
  for (const target of ["site", "Site", "discord"]) assert.equal((await pageRequest(host, "open_link", { target })).ok, true);
  assert.equal((await pageRequest(host, "open_notification_privacy")).ok, true);
  const launches = await host.control("launches");
  assert.equal(launches.length, 3);
  assert.match(launches[0], /^https:\/\//);
  assert.match(launches[1], /^https:\/\//);
  assert.equal(launches[2], "ms-settings:privacy-notifications");
});

test("the App-only commands reject outside App mode; setup_info tells the mode", async () => {
  const media = await pageRequest(host, "media_command", {});
  assert.match(media.error, /^state not managed for field `state` on command `media_command`/);
  const info = await pageRequest(host, "setup_info");
  assert.deepEqual(Object.keys(info.value), ["mode", "version", "installed", "dir", "autostart"]);
  assert.equal(info.value.mode, "setup");
  assert.equal(info.value.version, "0.1.2");
  assert.equal(info.value.installed, null);
});
