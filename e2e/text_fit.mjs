// Every view in English and Turkish in Chromium against the real native side, with the one font
// these desktops have (DejaVu Sans, wider than the fonts the widths were drawn for): no box cuts
// the text it holds (an ellipsis, a clipped line) and no text leaves the island's shape. The
// names, titles and numbers fed in are of ordinary length, so any cut is the layout's fault, not
// a long text's. Screenshots of the views that fail go to e2e/test-results/text-fit/. Each
// language is a test file of its own (tests/text_fit_en.test.mjs, text_fit_tr.test.mjs): at a
// minute or more each, the two share out better among the files that run side by side.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, test } from "node:test";
import { closeAll, openPage, pageRequest, startHost, until } from "./harness.mjs";

const SHOTS = resolve(import.meta.dirname, "test-results/text-fit");
const CHANGELOG = [
  { version: "0.1.2", date: "2025-03-01", en: ["Faster start", "Fewer wake-ups"], tr: ["Daha hızlı açılış", "Daha az uyanma"] },
  { version: "0.1.1", date: "2025-02-20", en: ["Lyrics offsets"], tr: ["Şarkı sözü kayması"] },
];


// What cuts or spills text in the island now, as a list of faults (empty when all fits). Run in
// the page.
function textFaults() {
  const faults = [];
  const island = document.querySelector(".island");
  const name = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} "${el.textContent.trim().slice(0, 60)}"`;
  const shown = (el) => {
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.display === "none" || cs.visibility === "hidden" || Number(cs.opacity) === 0) return false;
    }
    return true;
  };
  const scrolls = (v) => v === "auto" || v === "scroll";
  // Boxes that hide part of their own text: an ellipsis or a clipped edge.
  for (const el of [island, ...island.querySelectorAll("*")]) {
    if (!el.textContent.trim() || !shown(el)) continue;
    const cs = getComputedStyle(el);
    if (scrolls(cs.overflowX) || scrolls(cs.overflowY)) continue;
    const clipsX = cs.overflowX !== "visible" || cs.textOverflow === "ellipsis";
    if (clipsX && el.scrollWidth > el.clientWidth + 1) faults.push(`${name(el)} is cut: ${el.scrollWidth} px in ${el.clientWidth}`);
    else if (cs.textOverflow === "ellipsis" && cs.display !== "inline") {
      // The ellipsis takes the last characters (a number's unit, an age) as soon as the text
      // needs a fraction of a pixel more than the box has, which whole-pixel scroll sizes do
      // not show: the box is measured at the narrowest its text allows, unbroken pieces whole.
      const old = el.getAttribute("style");
      const room = el.getBoundingClientRect().width;
      el.style.setProperty("width", "min-content", "important");
      el.style.setProperty("min-width", "0", "important");
      el.style.setProperty("max-width", "none", "important");
      el.style.setProperty("flex", "none", "important");
      const need = el.getBoundingClientRect().width;
      if (old === null) el.removeAttribute("style");
      else el.setAttribute("style", old);
      if (need > room + 0.01) faults.push(`${name(el)} ends in an ellipsis: needs ${need.toFixed(2)} px, has ${room.toFixed(2)}`);
    }
    if (cs.overflowY !== "visible" && el.scrollHeight > el.clientHeight + 1) faults.push(`${name(el)} is cut: ${el.scrollHeight} px high in ${el.clientHeight}`);
  }
  // Text outside the island's rounded shape (kept 4 px inside it, off its edge) or outside a box
  // that clips it.
  const box = island.getBoundingClientRect();
  const radius = Math.min(parseFloat(getComputedStyle(island).borderTopLeftRadius) || 0, box.width / 2, box.height / 2);
  const inset = 4;
  const insideShape = (x, y) => {
    const l = box.left + inset, r = box.right - inset, t = box.top + inset, b = box.bottom - inset;
    if (x < l - 0.5 || x > r + 0.5 || y < t - 0.5 || y > b + 0.5) return false;
    const rr = Math.max(0, radius - inset);
    const cx = x < l + rr ? l + rr : x > r - rr ? r - rr : x;
    const cy = y < t + rr ? t + rr : y > b - rr ? b - rr : y;
    return Math.hypot(x - cx, y - cy) <= rr + 0.5;
  };
  const walker = document.createTreeWalker(island, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim() || !shown(node.parentElement)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) {
      if (rect.width < 1 || rect.height < 1) continue;
      // Within a scroll box only what lies wholly in its view counts: the rest is scrolled to.
      let scroller = null;
      for (let e = node.parentElement; e && e !== island && !scroller; e = e.parentElement) {
        if (scrolls(getComputedStyle(e).overflowY)) scroller = e;
      }
      const view = scroller?.getBoundingClientRect();
      if (view && (rect.top < view.top || rect.bottom > view.bottom)) continue;
      const inShape = scroller ? () => true : insideShape;
      let clipper = null;
      for (let e = node.parentElement; e && e !== island; e = e.parentElement) {
        const cs = getComputedStyle(e);
        if (cs.overflowX !== "visible" || cs.overflowY !== "visible") {
          clipper = e;
          break;
        }
      }
      const clip = clipper?.getBoundingClientRect();
      if (clip && (rect.left < clip.left - 1 || rect.right > clip.right + 1 || rect.top < clip.top - 1 || rect.bottom > clip.bottom + 1)) {
        faults.push(`${name(node.parentElement)} leaves ${name(clipper)}`);
        break;
      }
      const corners = [
        [rect.left, rect.top],
        [rect.right, rect.top],
        [rect.left, rect.bottom],
        [rect.right, rect.bottom],
      ];
      if (!corners.every(([x, y]) => inShape(x, y))) {
        faults.push(`${name(node.parentElement)} leaves the island's shape: text ${JSON.stringify(rect)} in ${JSON.stringify(box)} with radius ${radius}`);
        break;
      }
    }
  }
  return faults;
}

// The island at rest on `view` (a key or a test on it): the spring has brought it to the view's
// size, one content shows, and nothing that holds text has moved or changed size since the last
// look.
async function atRest(page, view, what, keep = null) {
  let last = null;
  return until(
    async () =>
      (await keep?.()) ??
      page.evaluate(async () => {
        // A look after the page has drawn a few frames: a slide that has just been set off has
        // moved by then, however long the machine kept the page from drawing.
        for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
        const island = document.querySelector(".island");
        if (!island) return { view: null };
        const r = island.getBoundingClientRect();
        // Every box holding text, not only the innermost: a box that slides to a new width
        // moves no text inside it, yet cuts it until it has arrived.
        const texts = [...island.querySelectorAll("*")]
          .filter((e) => e.textContent.trim())
          .map((e) => {
            const b = e.getBoundingClientRect();
            return [Math.round(b.left * 2), Math.round(b.top * 2), Math.round(b.width * 2), Math.round(b.height * 2)].join(",");
          });
        return {
          view: island.dataset.view,
          sized: Math.abs(r.width - Number(island.dataset.width)) < 0.5 && Math.abs(r.height - Number(island.dataset.height)) < 0.5,
          contents: island.querySelectorAll(".island-content").length,
          opaque: [...island.querySelectorAll(".island-content, .island-follow")].every((e) => getComputedStyle(e).opacity === "1"),
          texts: texts.join(" "),
        };
      }),
    (s) => {
      const wanted = typeof view === "string" ? s.view === view : view(s.view);
      const steady = last && last.texts === s.texts && last.view === s.view;
      last = s;
      return wanted && s.sized && s.contents === 1 && s.opaque && steady;
    },
    `${what} at rest`,
    10000,
  );
}

const faultsOf = [];
async function check(page, language, what) {
  const faults = await page.evaluate(textFaults);
  if (faults.length) {
    await mkdir(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `${language}-${what.replace(/[^a-z0-9]+/gi, "-")}.png`) });
  }
  for (const f of faults) faultsOf.push(`${language} ${what}: ${f}`);
}

const emit = (host, event, payload) => pageRequest(host, "shell:emit", { event, payload });
const hoverAndOpen = async (host, page) => {
  await emit(host, "pill-hover", true);
  await page.locator(".island").click();
};
// A tab is clicked once the panel has grown: a click where the tab was a moment ago lands
// outside the island and closes it.
const openTab = async (host, page, tab) => {
  await hoverAndOpen(host, page);
  await atRest(page, "panel", "the panel");
  await page.locator(`[role=tab][data-value="${tab}"]`).click();
};

const HOUR = 3_600_000;
const MINUTE = 60_000;
const member = (id, name, extra = {}) => ({ id, name, avatarUrl: "", speaking: false, muted: false, deafened: false, isSelf: false, ...extra });
const voice = {
  status: "connected",
  error: null,
  channel: { id: "555", name: "General", guildName: "Study Group", members: [member("1", "Ada", { isSelf: true }), member("2", "Marcus", { speaking: true }), member("3", "Ayşe", { muted: true })] },
  selfMute: false,
  selfDeaf: false,
  canControl: true,
};
const download = { appId: 730, name: "Portal 2", phase: "downloading", downloaded: 2_400_000_000, total: 6_000_000_000, speedBps: 12_500_000, etaSecs: 290, done: false };
const track = { key: "k1", title: "Clair de Lune", artist: "Debussy", album: "Suite", source: "vlc", playing: false, positionMs: 83_000, durationMs: 301_000 };
// Claude Code's and Codex's logs under `home`, which the host's limits worker reads (and reports
// again every scan, so the cards keep these figures): Claude at 93 % of its busiest block, Codex
// with two-digit minutes left and a reading three quarters of an hour old.
async function limitLogs(home) {
  const now = Date.now();
  const assistant = (at, id, tokens) =>
    JSON.stringify({ type: "assistant", timestamp: new Date(at).toISOString(), requestId: `r${id}`, message: { id: `m${id}`, usage: { input_tokens: tokens } } }) + "\n";
  const claude = join(home, ".claude", "projects", "-home-ada-tavrel", "1.jsonl");
  await mkdir(join(claude, ".."), { recursive: true });
  await writeFile(claude, assistant(now - 48 * HOUR, 1, 100_000) + assistant(now - 10 * MINUTE, 2, 93_000));
  const codex = join(home, ".codex", "sessions", "2025", "03", "10", "rollout-1.jsonl");
  await mkdir(join(codex, ".."), { recursive: true });
  const seconds = (ms) => Math.floor(ms / 1000);
  const rateLimits = {
    primary: { used_percent: 20, resets_at: seconds(now + 4 * HOUR + 50 * MINUTE) },
    secondary: { used_percent: 10, resets_at: seconds(now + 100 * HOUR) },
  };
  await writeFile(codex, JSON.stringify({ timestamp: new Date(now - 45 * MINUTE).toISOString(), type: "event_msg", payload: { type: "token_count", rate_limits: rateLimits } }) + "\n");
}

// The App-mode views, each reached from a freshly loaded page: [name, how to get there, view].
const notIdle = (v) => v && v !== "idle" && v !== "peek";
const appScenes = [
  ["idle clock", async () => {}, "idle"],
  ["peek", async (host) => emit(host, "pill-hover", true), "peek"],
  ["panel, activities", hoverAndOpen, "panel"],
  ["panel, focus", async (host, page) => {
    await openTab(host, page, "focus");
  }, "panel"],
  ["panel, AI", async (host, page) => {
    await openTab(host, page, "ai");
    // Both cards with their figures from the logs (the page asks for them as it loads).
    await page.waitForSelector(".limit-card[data-source=codex] .limit-ring", { timeout: 5000 });
    await page.waitForSelector(".limit-card[data-source=claude] .limit-ring", { timeout: 5000 });
  }, "panel"],
  ["media", async (host) => emit(host, "media", track), notIdle],
  ["media detail", async (host, page) => {
    await emit(host, "media", track);
    await page.waitForSelector(".island[data-view^=media]", { timeout: 5000 }).catch(() => {});
    await hoverAndOpen(host, page);
  }, "panel"],
  ["Discord", async (host) => emit(host, "discord", voice), notIdle],
  ["Discord detail", async (host, page) => {
    await emit(host, "discord", voice);
    await page.waitForSelector(".island .discord-compact", { timeout: 5000 });
    await hoverAndOpen(host, page);
  }, "panel"],
  ["Steam", async (host) => emit(host, "steam", download), notIdle],
  ["Steam detail", async (host, page) => {
    await emit(host, "steam", download);
    await page.waitForSelector(".island .steam-compact, .island[data-view^=steam]", { timeout: 5000 }).catch(() => {});
    await hoverAndOpen(host, page);
  }, "panel"],
  ["Claude", async (host) => {
    await emit(host, "claude-hook", { session_id: "s1", cwd: "/home/ada/tavrel", hook_event_name: "UserPromptSubmit" });
    await emit(host, "claude-hook", { session_id: "s1", cwd: "/home/ada/tavrel", hook_event_name: "Notification", message: "Claude needs your permission to use Bash" });
  }, notIdle],
  ["limit alert", async (host) => emit(host, "test-limit-alert"), (v) => /^limit-alert/.test(v)],
  ["desktop notice", async (host) => emit(host, "windows-notification", { app: "Mail", title: "Ada Lovelace", body: "See you at ten", iconUrl: "" }), (v) => /^notice/.test(v)],
  ["Discord notice", async (host) => emit(host, "discord-notification", { title: "Marcus", body: "on my way", iconUrl: "", channelId: "3" }), (v) => /^notice/.test(v)],
  // An indicator shows for a moment after each change: it is reported again while it is looked at.
  ...[
    ["volume", { kind: "volume", level: 0.52, muted: false }, "osd-volume"],
    ["muted", { kind: "volume", level: 0, muted: true }, "osd-volume"],
    ["Caps Lock", { kind: "lock", key: "caps", on: true }, "osd-lock"],
    ["Num Lock off", { kind: "lock", key: "num", on: false }, "osd-lock"],
    ["battery", { kind: "battery", percent: 20, charging: false }, "osd-battery"],
    ["charging", { kind: "battery", percent: 100, charging: true }, "osd-battery"],
  ].map(([what, osd, view]) => [what, async (host) => emit(host, "osd", osd), view, async (host) => void (await emit(host, "osd", osd))]),
  ["update ready", async (host) => emit(host, "update-status", { state: "ready", version: "0.1.13", progress: 1, error: null }), "update-ready"],
  ["what's new", async (host, page) => {
    await page.evaluate(() => localStorage.setItem("tavrel.seenVersion", JSON.stringify("0.1.0")));
    await page.reload();
  }, "whats-new"],
  // A timer outlasts the page (the native side keeps it): these come last.
  ["Pomodoro", async (host, page) => {
    await openTab(host, page, "focus");
    await page.locator("[data-action=pomodoro]").click();
    await emit(host, "pill-hover", false);
    await page.mouse.move(600, 470);
  }, (v) => v !== "panel" && notIdle(v)],
  ["Pomodoro detail", async (host, page) => {
    await openTab(host, page, "focus");
  }, "panel"],
];
const SETTINGS_TABS = ["general", "display", "weather", "modules", "limits", "discord", "steam", "about"];

/** The tests of one language ("en" or "tr"), for the test file that calls it. */
export function textFitTests(language) {
  after(closeAll);

  test("the machine's only sans-serif font is DejaVu Sans", () => {
    // Otherwise this file checks another font than the one it names.
    assert.match(execFileSync("fc-match", ["sans-serif"], { encoding: "utf8" }), /DejaVu ?Sans/);
  });

  test(`every view fits its text in ${language === "en" ? "English" : "Turkish"}`, async () => {
    faultsOf.length = 0;
    const root = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
    const config = join(root, "config", "com.halvo.tavrel");
    await mkdir(config, { recursive: true });
    await writeFile(join(config, "changelog.json"), JSON.stringify(CHANGELOG));
    await limitLogs(root);
    // The update check goes to a closed loopback port and fails at once.
    const host = await startHost({
      installed: true,
      root,
      env: { TAVREL_HOST_UPDATE_ENDPOINT: "http://127.0.0.1:9/latest.json", TAVREL_HOST_UPDATER_PUBKEY: "dW51c2Vk" },
    });
    const { page } = await openPage(host);
    await page.waitForSelector(".island[data-view=idle]");
    await page.evaluate(() => localStorage.setItem("tavrel.seenVersion", JSON.stringify("0.1.2")));
    const settings = {
      general: { language },
      modules: { discord: true, claude: true, limits: true, steam: true, media: true },
      notifications: { windows: true, discordMessages: true, discordVoice: false },
    };
    assert.equal((await pageRequest(host, "set_settings", { value: settings })).ok, true);
    await host.waitFor((l) => l.kind === "page" && l.message.event === "limits" && l.message.payload?.claude && l.message.payload.codex, 60000);

    for (const [what, reach, view, keep] of appScenes) {
      try {
        await page.evaluate(() => localStorage.setItem("tavrel.seenVersion", JSON.stringify("0.1.2")));
        await page.reload();
        await page.waitForSelector(what.startsWith("Pomodoro ") ? ".island" : ".island[data-view=idle]");
        await reach(host, page);
        await atRest(page, view, what, keep && (() => keep(host)));
        await check(page, language, what);
      } catch (e) {
        throw new Error(`${what}: ${e.message}; the island shows ${await page.locator(".island").getAttribute("data-view")}`);
      }
    }
    // The settings view, tab by tab (the Pomodoro still runs).
    await page.reload();
    await page.waitForSelector(".island[data-view=timer-compact]");
    assert.equal((await pageRequest(host, "open_settings")).ok, true);
    for (const [i, tab] of SETTINGS_TABS.entries()) {
      await page.locator(".island [role=tab]").nth(i).click();
      await atRest(page, "settings", `settings, ${tab}`);
      await check(page, language, `settings, ${tab}`);
    }
    await host.stop();

    // The setup flow: the ask card and the tiles, then a run that fails at a step (the user's
    // registry cannot be written: its file is a folder) and one that runs.
    for (const failing of [true, false]) {
      const setupRoot = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
      if (failing) await mkdir(join(setupRoot, "platform", "registry-hkcu.json"), { recursive: true });
      const setup = await startHost({ root: setupRoot });
      const { page: card } = await openPage(setup);
      await atRest(card, "ask", "setup, ask");
      if (language === "tr") {
        await card.getByRole("radio", { name: "Türkçe" }).click();
        await until(() => card.locator(".setup-btn.primary").textContent(), (t) => t === "Devam", "the Turkish card");
      }
      await atRest(card, "ask", "setup, ask");
      if (failing) await check(card, language, "setup, ask");
      await card.locator(".setup-btn.primary").click();
      await atRest(card, "pick", "setup, pick");
      if (failing) await check(card, language, "setup, pick");
      await card.locator(".setup-btn.primary").click();
      if (failing) {
        await atRest(card, "error", "setup, error");
        await check(card, language, "setup, error");
      } else {
        // The progress view stays at least 1.9 s; the done view that follows is gone too soon
        // to be caught at rest on a busy machine.
        await atRest(card, "working", "setup, working");
        await check(card, language, "setup, working");
      }
    }

    assert.deepEqual(faultsOf, [], faultsOf.join("\n"));
  });
}
