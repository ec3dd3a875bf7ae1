// Claude Code sessions, the AI tab and limit alerts in Chromium against the real native side:
// real curl posts to the host's hook endpoint drive the island, the limits worker reads a
// fixture tree of Claude Code and Codex logs under the host's HOME, the panel keeps inside the
// window, and a rise in the logs raises an alert. Screenshots go to e2e/test-results/claude/.

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { appendFile, mkdir, mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";
import { closeAll, openPage, pageRequest, pageSettled, pauseClock, startHost, until } from "../harness.mjs";

const SHOTS = resolve(import.meta.dirname, "../test-results/claude");
const HOUR = 3_600_000;
const run = promisify(execFile);

let host;
let page;
let port;
let claudeLog;
// When the fixture's logs were written: their times are set from it.
let fixtureAt;

after(async () => {
  await page?.context().browser()?.close();
  await closeAll();
});

const assistantLine = (at, id, tokens) =>
  JSON.stringify({
    type: "assistant",
    timestamp: new Date(at).toISOString(),
    requestId: `req_${id}`,
    message: { id: `msg_${id}`, role: "assistant", usage: { input_tokens: tokens } },
  }) + "\n";

/** A HOME with Claude Code's and Codex's logs: Claude at 42 % of its busiest block, Codex at 20 %. */
async function fixtureHome() {
  const root = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
  const now = (fixtureAt = Date.now());
  claudeLog = join(root, ".claude", "projects", "-home-ada-tavrel", "5f1c.jsonl");
  await mkdir(join(claudeLog, ".."), { recursive: true });
  // A busy block two days ago, and the running one, begun ten minutes ago.
  await writeFile(claudeLog, assistantLine(now - 48 * HOUR, 1, 100_000) + assistantLine(now - 10 * 60_000, 2, 42_000));
  const codexLog = join(root, ".codex", "sessions", "2025", "03", "10", "rollout-1.jsonl");
  await mkdir(join(codexLog, ".."), { recursive: true });
  const seconds = (ms) => Math.floor(ms / 1000);
  await writeFile(
    codexLog,
    JSON.stringify({
      timestamp: new Date(now - 5 * 60_000).toISOString(),
      type: "event_msg",
      payload: {
        type: "token_count",
        rate_limits: {
          primary: { used_percent: 20.0, resets_at: seconds(now + 3 * HOUR) },
          secondary: { used_percent: 10, resets_at: seconds(now + 100 * HOUR) },
        },
      },
    }) + "\n",
  );
  return root;
}

/** The Codex card's reset and age line for every time the page may have drawn it at, from a
 * minute before `from` to `to` (the page's own times): the fixture resets 3 h after it was
 * written and was read 5 min before; a busy machine takes minutes to get here. */
function codexLines(from, to) {
  const minutes = (ms) => Math.max(0, Math.round(ms / 60_000));
  const resets = Math.floor((fixtureAt + 3 * HOUR) / 1000) * 1000;
  const lines = new Set();
  for (let now = from - 60_000; now <= to; now += 1000) {
    const left = minutes(resets - now);
    lines.add(`↻ ${Math.floor(left / 60)} h ${left % 60} min · ${minutes(now - (fixtureAt - 5 * 60_000))} min ago`);
  }
  return [...lines];
}

/** Posts one hook as Claude Code's curl hook command would. */
const postHook = (body) => postRaw(JSON.stringify(body));

/** Posts `text` as the body, read by curl from its standard input. */
function postRaw(text) {
  const args = ["-sS", "--max-time", "5", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "@-"];
  const curl = spawn("curl", [...args, `http://127.0.0.1:${port}/hook`], { stdio: ["pipe", "ignore", "inherit"] });
  curl.stdin.end(text);
  return new Promise((ok, fail) =>
    curl.on("exit", (code) => (code === 0 ? ok() : fail(new Error(`curl ended with ${code}`)))),
  );
}

const hook = (hook_event_name, extra = {}) =>
  postHook({ session_id: "7c1e-session", cwd: "/home/ada/work/tavrel", hook_event_name, ...extra });

const view = () => page.getAttribute(".island", "data-view");
const waitView = (want, timeoutMs = 5000) =>
  until(view, (v) => (want instanceof RegExp ? want.test(v ?? "") : v === want), `the island showing ${want}`, timeoutMs);

/** The island's box once its spring has come to rest at the size the view asks for. */
async function settledBox() {
  let last = null;
  return until(
    async () => {
      const { box, width, height } = await page.evaluate(() => {
        const el = document.querySelector(".island");
        const r = el.getBoundingClientRect();
        return { box: { x: r.x, y: r.y, width: r.width, height: r.height }, width: Number(el.dataset.width), height: Number(el.dataset.height) };
      });
      const same = last && ["x", "y", "width", "height"].every((k) => Math.abs(box[k] - last[k]) < 0.5);
      last = box;
      return same && Math.abs(box.width - width) < 0.5 && Math.abs(box.height - height) < 0.5 ? box : null;
    },
    (box) => box !== null,
    "a settled island",
  );
}

const windowState = async () => (await host.control("state")).windows[0];
async function cursorAt(x, y) {
  const w = await windowState();
  await host.control("cursor", { x: w.x + x * w.scale, y: w.y + y * w.scale });
}

/** Waits until the page has heard whether the cursor is over the island: the host's last hover
 * event says so, and the page has run everything handed to it before now. */
async function pageHovered(over) {
  const lastHover = () => host.messages().filter((m) => m.kind === "event" && m.event === "pill-hover").at(-1);
  await host.waitFor(() => (lastHover()?.payload ?? false) === over, 30000);
  // Each delivery is an evaluation of its own, run in the order sent: one more after it, then a
  // task behind the render and effects it caused.
  await page.evaluate(() => 0);
  await pageSettled(page);
}

/** Opens the panel with the cursor resting over the island, as a user would. The click waits
 * until the page knows the cursor is there: a panel opened before that closes again a moment
 * later as not hovered. */
async function openPanel() {
  await cursorAt(320, 24);
  await pageHovered(true);
  await page.click(".island");
  await waitView("panel");
}
async function closePanel() {
  await page.keyboard.press("Escape");
  await cursorAt(320, 460);
  await until(view, (v) => v !== "panel", "the panel closed");
  // So the next opening cannot take this hover's end, still on its way, for its start.
  await pageHovered(false);
}

const tabIds = { Activities: "activities", Aktiviteler: "activities", Focus: "focus", Odak: "focus", AI: "ai" };
async function showTab(name) {
  await page.getByRole("tab", { name }).click();
  await page.waitForSelector(`.panel-tab[data-tab=${tabIds[name]}]`);
  await settledBox();
}

before(async () => {
  await mkdir(SHOTS, { recursive: true });
  host = await startHost({ installed: true, root: await fixtureHome() });
  ({ page } = await openPage(host, { clock: true }));
  await page.waitForSelector(".island[data-view=idle]");
  port = await host.hookPort();
  assert.notEqual(port, 47631);
});

test("hook posts drive the island: working, waiting for approval, done", async () => {
  await hook("UserPromptSubmit", { prompt: "fix the build" });
  await waitView("claude-working");
  assert.equal(await page.textContent(".claude-compact-status"), "Claude is working");
  await settledBox();
  await page.screenshot({ path: join(SHOTS, "compact-working.png"), omitBackground: true });

  await hook("Notification", { notification_type: "permission_prompt", message: "Claude needs your permission to use Bash" });
  await waitView("claude-waiting");
  // The working view may still be fading out: read the view that came in.
  await until(() => page.locator(".claude-compact-side").last().textContent(), (t) => t === "tavrel", "the project");

  // The done view shows for 8 s. The page's clock stands still while the endpoint is tried
  // with bad posts below, so the view is still the one they must leave alone, however slow
  // the machine.
  await pauseClock(page);
  await hook("Stop");
  await waitView("claude-done");
  await until(() => page.locator(".claude-compact-status").last().textContent(), (t) => t === "Done", "Done");
  assert.equal(await page.locator(".claude-check").count(), 1);

  // Posts from a web page are refused by the endpoint; a broken body reaches the page and is ignored.
  await run("curl", ["-sS", "-X", "POST", "-H", "Origin: https://example.com", "--data", '{"session_id":"x","hook_event_name":"PreToolUse"}', `http://127.0.0.1:${port}/`]);
  // Nothing, a wrongly typed payload, and one nested 100,000 deep: the endpoint and the page go on.
  await postRaw("");
  await postRaw("[".repeat(100_000) + "]".repeat(100_000));
  await postHook(null);
  await postHook(["PreToolUse"]);
  await postHook({ session_id: 12, hook_event_name: "PreToolUse" });
  await host.waitFor((l) => l.kind === "page" && l.message.event === "claude-hook" && l.message.payload?.session_id === 12);
  assert.equal(await view(), "claude-done");
  assert.equal(host.messages().filter((m) => m.event === "claude-hook" && m.payload?.session_id === "x").length, 0);
  await page.clock.resume();
});

test("the panel's three tabs, the AI tab with the figures of the log files, in both languages", async () => {
  await hook("Notification", { notification_type: "permission_prompt", message: "Allow Bash: npm test <script>alert(1)</script>" });
  await waitView("claude-waiting");
  const limits = await host.waitFor((l) => l.kind === "page" && l.message.event === "limits" && l.message.payload?.claude);
  assert.deepEqual(
    { ...limits.message.payload.claude, resetsAt: null, updatedAt: null },
    { source: "estimate", blockRatio: 0.42, blockTokens: 42000, maxBlockTokens: 100000, resetsAt: null, weekTokens: 142000, weekly: null, updatedAt: null },
  );
  assert.equal(limits.message.payload.codex.fiveHour.used, 0.2);

  await openPanel();
  // The Activities tab: the session's detail with the hook's message as text.
  assert.equal(await page.textContent(".claude-message"), "Allow Bash: npm test <script>alert(1)</script>");
  assert.equal(await page.locator(".panel script").count(), 0);
  await settledBox();
  await page.screenshot({ path: join(SHOTS, "panel-activities-en.png"), omitBackground: true });

  await showTab("AI");
  const drawnFrom = await page.evaluate(() => Date.now());
  const cards = await page.$$eval(".limit-card", (list) =>
    list.map((c) => ({
      ring: c.querySelector(".limit-ring-text")?.textContent,
      lines: [...c.querySelectorAll(".limit-card-line")].map((l) => l.textContent),
    })),
  );
  assert.equal(cards[0].ring, "42%");
  assert.match(cards[0].lines[0], /^↻ [345] h \d+ min$/);
  assert.equal(cards[0].lines[1], "42K · week 142K");
  assert.equal(cards[1].ring, "20%");
  const lines = codexLines(drawnFrom, await page.evaluate(() => Date.now()));
  assert.ok(lines.includes(cards[1].lines[0]), `${cards[1].lines[0]} is one of ${lines.join(", ")}`);
  assert.equal(cards[1].lines[1], "Weekly 10%");
  assert.equal(await page.textContent(".claude-row-status"), "Needs approval");
  await page.screenshot({ path: join(SHOTS, "panel-ai-en.png"), omitBackground: true });

  await showTab("Focus");
  assert.equal(await page.getByRole("radio", { name: "Normal" }).getAttribute("aria-checked"), "true");
  await page.screenshot({ path: join(SHOTS, "panel-focus-en.png"), omitBackground: true });

  assert.equal((await pageRequest(host, "set_settings", { value: { general: { language: "tr" } } })).ok, true);
  await page.getByRole("tab", { name: "Odak" }).waitFor();
  await settledBox();
  await page.screenshot({ path: join(SHOTS, "panel-focus-tr.png"), omitBackground: true });
  await showTab("AI");
  assert.equal(await page.textContent(".limits-section .section-label"), "Limitler · 5 saat");
  assert.equal(await page.textContent(".claude-row-status"), "Onay bekliyor");
  await page.screenshot({ path: join(SHOTS, "panel-ai-tr.png"), omitBackground: true });
  await showTab("Aktiviteler");
  assert.equal(await page.textContent(".claude-detail-status"), "Onay bekliyor");
  await page.screenshot({ path: join(SHOTS, "panel-activities-tr.png"), omitBackground: true });

  assert.equal((await pageRequest(host, "set_settings", { value: { general: { language: "en" } } })).ok, true);
  await page.getByRole("tab", { name: "Focus" }).waitFor();
  await closePanel();
});

test("a long panel scrolls inside the window with fading edges, back to the top on a tab change", async () => {
  const message = Array.from({ length: 40 }, (_, i) => `Step ${i + 1}: run the migration on the staging database`).join("\n");
  await hook("Notification", { notification_type: "permission_prompt", message });
  await waitView("claude-waiting");
  await openPanel();
  const box = await settledBox();
  // The panel's shape stays within 440 px, so with the stage's 10 px gap it fits the 480 px window.
  assert.ok(box.height <= 440.5 && box.y + box.height <= 480, JSON.stringify(box));
  const scroll = page.locator(".panel-scroll");
  const flags = async () => [await scroll.getAttribute("data-fade-above"), await scroll.getAttribute("data-fade-below")];
  assert.deepEqual(await flags(), ["false", "true"]);
  assert.match(await scroll.evaluate((el) => getComputedStyle(el).webkitMaskImage || getComputedStyle(el).maskImage), /, rgba\(0, 0, 0, 0\) 100%\)$/);

  await scroll.evaluate((el) => (el.scrollTop = 2));
  await until(flags, (f) => f[0] === "false", "no top fade at 2 px");
  await scroll.evaluate((el) => (el.scrollTop = 3));
  await until(flags, (f) => f[0] === "true" && f[1] === "true", "both fades");
  await page.screenshot({ path: join(SHOTS, "panel-scrolled.png"), omitBackground: true });
  await scroll.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await until(flags, (f) => f[0] === "true" && f[1] === "false", "no bottom fade at the end");

  await showTab("Focus");
  assert.equal(await scroll.evaluate((el) => el.scrollTop), 0);
  await showTab("Activities");
  assert.equal(await scroll.evaluate((el) => el.scrollTop), 0);
  assert.deepEqual(await flags(), ["false", "true"]);
  await closePanel();
});

test("a rise in the logs past a threshold raises the alert; the test alert comes through the shell", async () => {
  const before = host.messages().filter((m) => m.event === "limits").length;
  // Each alert shows for a few seconds: the page's clock stands still while its texts are read,
  // so a slow machine cannot let it end first.
  await pauseClock(page);
  // The running block grows to 62 % of the busiest; a hook makes the worker rescan soon.
  await appendFile(claudeLog, assistantLine(Date.now() - 60_000, 3, 20_000));
  await postHook({ session_id: "7c1e-session", hook_event_name: "SessionStart" });
  await host.waitFor(
    (l) => l.kind === "page" && l.message.event === "limits" && l.message.payload?.claude?.blockRatio === 0.62,
    15000,
  );
  assert.ok(host.messages().filter((m) => m.event === "limits").length > before);
  await waitView(/^limit-alert-\d+$/);
  assert.equal(await page.textContent(".limit-alert-title"), "Claude limit 62%");
  assert.match(await page.textContent(".limit-alert-sub"), /^↻ resets in [345] h \d+ min · estimate$/);
  await page.clock.resume();
  await settledBox();
  await page.screenshot({ path: join(SHOTS, "alert-claude.png"), omitBackground: true });
  const first = await view();

  // The settings view's test button emits this; the page hears its own event.
  await pauseClock(page);
  assert.equal((await pageRequest(host, "shell:emit", { event: "test-limit-alert" })).ok, true);
  await until(view, (v) => /^limit-alert-\d+$/.test(v) && v !== first, "the test alert");
  // The Claude alert may still be fading out: read the one that came in.
  assert.equal(await page.locator(".limit-alert-title").last().textContent(), "Codex limit 92% · careful!");
  assert.equal(await page.locator(".limit-alert-sub").last().textContent(), "↻ resets in 1 h 23 min");
  await page.clock.resume();
  await settledBox();
  await page.screenshot({ path: join(SHOTS, "alert-test.png"), omitBackground: true });

  // A click on the island opens the panel and dismisses the alert.
  await openPanel();
  await closePanel();
  assert.ok(!/^limit-alert/.test(await view()));
});
