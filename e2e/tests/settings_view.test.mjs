// The settings view in Chromium against the real native side: it opens on the native settings
// request, every tab shows, a control of each tab reaches the stored tree (read back with
// `get_settings` and from settings.json), the secret key never lands on disk or in a log in the
// clear, and About's check settles. Screenshots of every tab in both languages go to
// e2e/test-results/settings/.

import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { closeAll, openPage, pageRequest, pageSettled, pauseClock, startHost, until } from "../harness.mjs";

// The page polls the notification access this often while General shows.
const ACCESS_POLL_MS = 1500;

const SHOTS = resolve(import.meta.dirname, "../test-results/settings");
const SETTINGS_FILE = ["config", "com.halvo.tavrel", "settings.json"];
const TABS = ["general", "display", "weather", "modules", "limits", "discord", "steam", "about"];
const SESSION_KEY = "sk-ant-sid01-e2e-only-secret";

before(() => mkdir(SHOTS, { recursive: true }));
after(closeAll);

const pointer = (tree, path) => path.split("/").slice(1).reduce((node, key) => (node == null ? undefined : node[key]), tree);

async function storedTree(host) {
  const reply = await pageRequest(host, "get_settings");
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}

async function showTab(page, tab) {
  await page.locator(`.swe-pill[data-tab=${tab}]`).click();
  await page.waitForSelector(`.swe[data-tab=${tab}]`);
}

/** The island settled at the settings view's width, with its content's height. */
async function settled(page) {
  await until(
    () =>
      page.evaluate(() => {
        const island = document.querySelector(".island").getBoundingClientRect();
        const content = document.querySelector(".swe").getBoundingClientRect();
        return { w: Math.round(island.width), h: Math.round(island.height), content: Math.round(content.height) };
      }),
    (s) => s.w === 560 && Math.abs(s.h - s.content) <= 1,
    "the settings island at rest",
  );
}

// Each tab: what to do there, the key it writes and the value it must hold afterwards.
const CHANGES = [
  ["general", (p) => p.getByRole("radio", { name: "45 min" }).click(), "/pomodoro/work", 45],
  ["general", (p) => p.getByRole("switch", { name: "Charging" }).click(), "/system/battery", false],
  ["display", (p) => p.getByRole("radio", { name: "Game", exact: true }).click(), "/profile", "game"],
  ["display", (p) => p.getByRole("radio", { name: "Screen 2 · 1920×1080" }).click(), "/display/monitor", "HDMI-2"],
  [
    "display",
    async (p) => {
      const slider = p.getByRole("slider", { name: "Top gap" });
      await slider.focus();
      await p.keyboard.press("ArrowRight");
      await p.keyboard.press("ArrowRight");
    },
    "/display/offsetY",
    4,
  ],
  ["weather", (p) => p.getByRole("radio", { name: "°F" }).click(), "/weather/unit", "f"],
  ["modules", (p) => p.getByRole("switch", { name: "Lyrics on by default" }).click(), "/modules/lyricsByDefault", true],
  ["limits", (p) => p.getByRole("button", { name: "60%" }).click(), "/limitAlerts/thresholds", [0.5, 0.6, 0.75, 0.9]],
  ["limits", (p) => p.getByRole("switch", { name: "Codex" }).click(), "/limitAlerts/sources", { claude: true, codex: false }],
  [
    "limits",
    async (p) => {
      await p.getByLabel("Key", { exact: true }).fill(`  ${SESSION_KEY} `);
      await p.keyboard.press("Enter");
    },
    "/claude/sessionKey",
    SESSION_KEY,
  ],
  ["discord", (p) => p.getByRole("radio", { name: "My own app" }).click(), "/discord/mode", "custom"],
  [
    "discord",
    async (p) => {
      await p.getByLabel("Client ID", { exact: true }).fill(" 1234567890 ");
      await p.getByLabel("Client Secret", { exact: true }).click(); // the blur commits
    },
    "/discord/clientId",
    "1234567890",
  ],
  ["steam", (p) => p.getByRole("switch", { name: "Steam downloads" }).click(), "/modules/steam", false],
  ["about", (p) => p.getByRole("switch", { name: "Update automatically" }).click(), "/general/autoUpdate", false],
];

test("every tab shows, and a control of each reaches the stored tree", async () => {
  // The update check is pointed at a closed loopback port with an unusable key: it fails at once
  // and never leaves the machine.
  const host = await startHost({
    installed: true,
    env: { TAVREL_HOST_UPDATE_ENDPOINT: "http://127.0.0.1:9/latest.json", TAVREL_HOST_UPDATER_PUBKEY: "dW51c2Vk" },
  });
  await host.control("monitors", {
    monitors: [
      { name: "DP-1", width: 2560, height: 1440 },
      { name: "HDMI-2", x: 2560, width: 1920, height: 1080 },
    ],
    primary: "DP-1",
  });
  const { page } = await openPage(host, { clock: true });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.waitForSelector(".island[data-view=idle]");
  assert.equal((await pageRequest(host, "open_settings")).ok, true);
  await page.waitForSelector(".island[data-view=settings]");

  for (const tab of TABS) {
    await showTab(page, tab);
    for (const [where, act, path, want] of CHANGES) {
      if (where !== tab) continue;
      await act(page);
      const tree = await until(() => storedTree(host), (t) => JSON.stringify(pointer(t, path)) === JSON.stringify(want), `${tab}: ${path}`);
      assert.equal(pointer(tree, "/general/language"), "en", "the rest of the tree stays");
    }
    await settled(page);
    await page.screenshot({ path: join(SHOTS, `${tab}-en.png`) });
  }

  // Everything written is on disk, and the key only in its protected form.
  const file = await readFile(join(host.root, ...SETTINGS_FILE), "utf8");
  const onDisk = JSON.parse(file);
  for (const [, , path, want] of CHANGES) {
    if (path === "/claude/sessionKey") continue;
    assert.deepEqual(pointer(onDisk, path), want, path);
  }
  assert.ok(!file.includes(SESSION_KEY), "the session key is stored protected");
  assert.ok(!host.stderr.includes(SESSION_KEY), "the session key is never logged");

  // The monitor list came from the native side: the primary one is Main screen.
  await showTab(page, "display");
  const monitors = await page.locator(".sw-row", { hasText: "Monitor" }).getByRole("radio").allTextContents();
  assert.deepEqual(monitors, ["Main screen", "Screen 2 · 1920×1080"]);

  // The access state is asked every 1.5 s while General shows (an App without the notification
  // mirror refuses it, which leaves the row as it is), and no longer once another tab shows. The
  // page's clock stands still while the asks are counted: a span of it holds a known number of
  // periods, however busy the machine.
  let asked = 0;
  const send = host.sendPage.bind(host);
  host.sendPage = (message, options) => {
    if (message.cmd === "notification_access") asked++;
    send(message, options);
  };
  // The asks a span of the page's time makes. A request of the test's own goes the same way to
  // the host after the asks made before it, so once it is answered all of those have been seen.
  const seenAll = () => pageRequest(host, "setup_info");
  const askedAfter = async (ms) => {
    await pageSettled(page);
    await seenAll();
    const from = asked;
    await page.clock.runFor(ms);
    await seenAll();
    return asked - from;
  };
  await showTab(page, "general");
  await until(() => asked, (n) => n >= 1, "the first access ask");
  await pauseClock(page);
  assert.equal(await askedAfter(4 * ACCESS_POLL_MS), 4, "one ask a period");
  assert.ok(await page.getByRole("switch", { name: "Windows notifications" }).isVisible());
  await page.clock.resume();
  await showTab(page, "about");
  await pauseClock(page);
  assert.equal(await askedAfter(3 * ACCESS_POLL_MS), 0, "no polling once General is left");
  await page.clock.resume();

  // A check that fails ends in the error state, not in "Checking…" (the test's update key is no
  // key at all, so nothing is ever fetched).
  await page.getByRole("button", { name: "Check", exact: true }).click();
  await until(
    () => page.locator(".sw-row", { hasText: "Check for updates" }).locator(".sw-row-desc").textContent(),
    (t) => t.startsWith("Couldn't check: "),
    "the failed check",
    15000,
  );
  assert.equal(await page.getByRole("button", { name: "Check", exact: true }).isEnabled(), true);
  assert.equal(await page.textContent(".about-version"), "v" + (await pageRequest(host, "setup_info")).value.version);

  // Turkish everywhere once the language changes.
  await showTab(page, "general");
  await page.getByRole("radio", { name: "Türkçe" }).click();
  await until(() => page.textContent(".swe-title"), (t) => t === "Ayarlar", "the Turkish title");
  for (const tab of TABS) {
    await showTab(page, tab);
    await settled(page);
    await page.screenshot({ path: join(SHOTS, `${tab}-tr.png`) });
  }
  assert.equal(await page.getAttribute(".swe-pill.active", "title"), "Hakkında");
  assert.ok(await page.getByText("Güncellemeleri denetle").isVisible());
  await showTab(page, "limits");
  assert.ok(await page.getByRole("button", { name: "%60" }).isVisible());
  assert.equal(await page.getByRole("button", { name: "Kaldır" }).isVisible(), true);

  assert.deepEqual(errors, []);
  await page.keyboard.press("Escape");
  await page.waitForSelector(".island[data-view=idle]");
  await host.stop();
});
