// The setup and uninstall pages in Chromium against the real installer of tavrel-host: a first
// install in English and in Turkish with the steps the native side reports, a rejection at a
// step and the retry, and an uninstall with and without the settings. Every root is the test's
// own temporary folder. Screenshots go to e2e/test-results/setup/.

import assert from "node:assert/strict";
import { existsSync, statSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, test } from "node:test";
import { closeAll, openPage, pageRequest, startHost, until } from "../harness.mjs";

const SHOTS = resolve(import.meta.dirname, "../test-results/setup");
const INSTALL_STEPS = ["stop", "copy", "shortcut", "register", "autostart", "done"];

after(closeAll);

const paths = (root) => ({
  folder: join(root, "data", "Programs", "Tavrel"),
  exe: join(root, "data", "Programs", "Tavrel", "Tavrel.exe"),
  shortcut: join(root, "config", "Microsoft", "Windows", "Start Menu", "Programs", "Tavrel.lnk"),
  menu: join(root, "data", "applications", "com.halvo.tavrel.desktop"),
  autostart: join(root, "config", "autostart", "com.halvo.tavrel.desktop"),
  icons: ["32x32", "128x128", "256x256"].map((size) =>
    join(root, "data", "icons", "hicolor", size, "apps", "com.halvo.tavrel.png")),
  settings: join(root, "config", "com.halvo.tavrel", "settings.json"),
  webData: join(root, "data", "com.halvo.tavrel"),
  registry: join(root, "platform", "registry-hkcu.json"),
});

async function shot(page, name) {
  await mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`), omitBackground: true });
}

/** The island once its shape has settled on `view`. */
async function settled(page, view) {
  await page.waitForSelector(`.island[data-view=${view}]`);
  let last = null;
  await until(
    async () => {
      const box = await page.evaluate(() => {
        const r = document.querySelector(".island").getBoundingClientRect();
        return `${r.width}x${r.height}`;
      });
      const same = box === last;
      last = box;
      return same;
    },
    (same) => same,
    `the ${view} view to settle`,
  );
}

/** Records every line the progress view shows under its title, in order. */
const recordStepLines = (page) =>
  page.evaluate(() => {
    window.__stepLines = [];
    const seen = () => {
      const el = document.querySelector(".island[data-view=working] .setup-progress-step");
      const text = el?.textContent.trim();
      if (text && window.__stepLines.at(-1) !== text) window.__stepLines.push(text);
    };
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
  });

const stepEvents = (host) =>
  host
    .messages()
    .filter((m) => m.kind === "event" && m.event === "setup-step")
    .map((m) => m.payload);

const UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrel";
const RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

/** The names of the values under `path` in the user's registry file, or null without the key. */
async function registryValues(file, path) {
  const doc = JSON.parse(await readFile(file, "utf8"));
  const key = doc.keys.find((k) => k.path.toLowerCase() === path.toLowerCase());
  return key ? (key.values ?? []).map((v) => v.name) : null;
}

/** Whether every line of `shown` is one of `texts`, in the order of `texts`. The steps come
 * faster than the page draws, so some may never be seen; the first, set by the page itself
 * before the native side answers, always is. */
function inStepOrder(shown, texts) {
  let at = 0;
  for (const line of shown) {
    const found = texts.indexOf(line, at);
    if (found < 0) return false;
    at = found;
  }
  return shown[0] === texts[0];
}

/** The done view, once the native side has taken its last step: the steps take as long as the
 * machine needs for them (a busy one, many seconds), and the view follows the last one. */
async function finished(host, page) {
  const isDone = (l) => l.kind === "page" && l.message?.kind === "event" && l.message.event === "setup-step" && l.message.payload === "done";
  await host.waitFor(isDone, 120000);
  await page.waitForSelector(".island[data-view=done]", { timeout: 30000 });
}

const click = (page, name) => page.getByRole("button", { name, exact: true }).click();

async function firstInstall(language) {
  const host = await startHost();
  const { root } = host;
  const { page } = await openPage(host);
  await settled(page, "ask");
  if (language === "tr") {
    await page.getByRole("radio", { name: "Türkçe" }).click();
    await settled(page, "ask");
    await page.waitForTimeout(300);  // the selection's slide, for the picture only
  }
  await shot(page, `install-ask-${language}`);
  await click(page, language === "tr" ? "Devam" : "Continue");
  await settled(page, "pick");
  await shot(page, `install-pick-${language}`);
  await recordStepLines(page);
  // The lyrics tile starts off; turned on here, it must reach the settings.
  await page.getByRole("button", { name: language === "tr" ? /Şarkı sözleri/ : /Lyrics/ }).click();
  await click(page, language === "tr" ? "Yükle" : "Install");
  await page.waitForSelector(".island[data-view=working]");
  await shot(page, `install-working-${language}`);
  await finished(host, page);
  await shot(page, `install-done-${language}`);
  // The finish starts the installed copy, and this process ends with 0.
  assert.equal(await host.exited, 0);
  return { host, root, page };
}

for (const [language, lines] of [
  ["en", ["Closing Tavrel", "Copying files", "Adding to Start", "Registering app", "Setting up startup"]],
  ["tr", ["Tavrel kapatılıyor", "Dosyalar kopyalanıyor", "Başlat'a ekleniyor", "Uygulama kaydediliyor", "Başlangıç ayarlanıyor"]],
]) {
  test(`a first install in ${language} reports its steps, installs and starts the installed copy`, async () => {
    const { host, root, page } = await firstInstall(language);
    assert.deepEqual(stepEvents(host), INSTALL_STEPS);
    // Each line shown is the step's text, in the order of the steps.
    const shown = await page.evaluate(() => window.__stepLines);
    assert.ok(inStepOrder(shown, lines), `shown: ${JSON.stringify(shown)}`);

    const p = paths(root);
    assert.ok(statSync(p.exe).mode & 0o100, "the installed copy can run");
    for (const file of [p.shortcut, p.menu]) {
      const text = await readFile(file, "utf8");
      assert.match(text, new RegExp(`\nExec="${p.exe}"\n`));
      assert.match(text, /\nIcon=com\.halvo\.tavrel\n/);
      assert.match(text, /\nCategories=Utility;\n/);
      assert.match(text, /\nActions=uninstall;\n/);
      assert.match(text, new RegExp(`\n\\[Desktop Action uninstall\\]\nName=Uninstall\nExec="${p.exe}" "--uninstall"\n`));
    }
    for (const icon of p.icons) assert.ok(statSync(icon).size > 0, icon);
    // "Start with Windows" was on: the desktop starts the installed copy at sign-in.
    assert.match(await readFile(p.autostart, "utf8"), new RegExp(`\nExec="${p.exe}"\n`));
    const settings = JSON.parse(await readFile(p.settings, "utf8"));
    assert.equal(settings.general.language, language);
    assert.equal(settings.general.autostart, true);
    assert.equal(settings.modules.lyricsByDefault, true);
    assert.equal(settings.modules.discord, true);
    assert.deepEqual(await registryValues(p.registry, UNINSTALL_KEY), [
      "DisplayName", "DisplayVersion", "Publisher", "DisplayIcon", "InstallLocation", "UninstallString",
      "URLInfoAbout", "InstallDate", "EstimatedSize", "NoModify", "NoRepair",
    ]);
    assert.ok((await registryValues(p.registry, RUN_KEY)).includes("Tavrel"));
    const launched = host.lines.filter((l) => l.kind === "exit");
    assert.deepEqual(launched, [{ kind: "exit", code: 0 }]);
  });
}

test("a rejected step shows its error; trying again runs the whole install", async () => {
  const root = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
  // The user's registry cannot be written: its file is a folder.
  const p = paths(root);
  await mkdir(p.registry, { recursive: true });
  const host = await startHost({ root });
  const { page } = await openPage(host);
  await settled(page, "ask");
  await click(page, "Continue");
  await settled(page, "pick");
  await click(page, "Install");
  await settled(page, "error");
  await shot(page, "install-error-en");
  assert.deepEqual(stepEvents(host), ["stop", "copy", "shortcut", "register"]);
  const detail = await page.locator(".setup-error-detail").textContent();
  assert.match(detail, /\(os error \d+\)$/);
  assert.ok(existsSync(p.exe), "steps done before the rejection stay done");

  await rm(p.registry, { recursive: true });
  const before = stepEvents(host).length;
  await click(page, "Try again");
  await finished(host, page);
  assert.deepEqual(stepEvents(host).slice(before), INSTALL_STEPS);
  assert.equal(await host.exited, 0);
});

/** An installed copy in `root`, made by the installer itself. */
async function installedRoot() {
  const root = await mkdtemp(join(tmpdir(), "tavrel-e2e-"));
  const setup = await startHost({ root });
  const { close } = await openPage(setup);
  const reply = await pageRequest(setup, "install", { autostart: true, choices: [["/general/language", "en"]] });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  // Quitting ends the host at once: its reply may never come.
  setup.sendPage({ id: 999_999, cmd: "setup_quit", args: {} });
  assert.equal(await setup.exited, 0);
  await close();
  // The web view's data, as the installed island would leave it.
  await mkdir(paths(root).webData, { recursive: true });
  await writeFile(join(paths(root).webData, "storage"), "x");
  return root;
}

for (const keep of [true, false]) {
  test(`an uninstall ${keep ? "keeping" : "without"} the settings removes the installation`, async () => {
    const root = await installedRoot();
    const p = paths(root);
    assert.ok(existsSync(p.shortcut) && existsSync(p.settings));
    const host = await startHost({ root, installed: true, args: ["--uninstall"] });
    const { page } = await openPage(host);
    await settled(page, "ask");
    if (!keep) await page.getByRole("switch", { name: "Keep my settings" }).click();
    await page.waitForTimeout(300);  // the switch's slide, for the picture only
    await shot(page, `uninstall-ask-${keep ? "keep" : "all"}`);
    await recordStepLines(page);
    await click(page, "Uninstall");
    await page.waitForSelector(".island[data-view=working]");
    await shot(page, `uninstall-working-${keep ? "keep" : "all"}`);
    await finished(host, page);
    await shot(page, `uninstall-done-${keep ? "keep" : "all"}`);
    assert.equal(await host.exited, 0);

    const steps = ["stop", "register", "shortcut", ...(keep ? [] : ["settings"]), "copy", "done"];
    assert.deepEqual(stepEvents(host), steps);
    const shown = await page.evaluate(() => window.__stepLines);
    const texts = ["Closing Tavrel", "Unregistering", "Removing shortcut", "Removing files"];
    assert.ok(inStepOrder(shown, texts), `shown: ${JSON.stringify(shown)}`);
    assert.equal(await registryValues(p.registry, UNINSTALL_KEY), null);
    assert.ok(!(await registryValues(p.registry, RUN_KEY)).includes("Tavrel"));
    assert.ok(!existsSync(p.shortcut) && !existsSync(p.menu));
    assert.ok(!existsSync(p.autostart));
    for (const icon of p.icons) assert.ok(!existsSync(icon), icon);
    // The folders the install made for them went with them.
    for (const dir of ["config/Microsoft", "config/autostart", "data/icons", "data/applications"])
      assert.ok(!existsSync(join(root, dir)), dir);
    assert.equal(existsSync(p.settings), keep);
    if (!keep) {
      // The folders go a few seconds after the uninstaller has ended.
      await until(async () => existsSync(p.folder) || existsSync(p.webData), (left) => !left, "the deferred removals", 15000);
    }
  });
}
