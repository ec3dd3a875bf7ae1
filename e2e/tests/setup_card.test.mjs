// The installer's cards in Chromium against the real native side, with the fonts this desktop
// has: each card fits the 640 x 480 window in both languages, buttons included, and the
// feature tiles sit in two equal columns. Screenshots go to e2e/test-results/setup/.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join, resolve } from "node:path";
import { after, test } from "node:test";
import { closeAll, openPage, startHost, until } from "../harness.mjs";

const SHOTS = resolve(import.meta.dirname, "../test-results/setup");
const WINDOW = { width: 640, height: 480 };

after(closeAll);

/** The island of `view` once its spring has brought it to the card's own height. */
function settledCard(page, view) {
  let last = null;
  return until(
    () =>
      page.evaluate(() => {
        const box = (el) => {
          const r = el.getBoundingClientRect();
          return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
        };
        const island = document.querySelector(".island");
        const card = island.querySelector(".setup-card");
        return {
          view: island.dataset.view,
          island: box(island),
          card: card && box(card),
          buttons: [...island.querySelectorAll(".setup-btn")].map((b) => ({ text: b.textContent, ...box(b) })),
          tiles: [...island.querySelectorAll(".setup-tile")].map(box),
        };
      }),
    (s) => {
      const steady = last && JSON.stringify(last) === JSON.stringify(s);
      last = s;
      return s.view === view && s.card && Math.abs(s.island.height - s.card.height) < 0.5 && steady;
    },
    `the ${view} card at rest`,
    8000,
  );
}

function assertInsideWindow(what, b) {
  assert.ok(
    b.left >= 0 && b.top >= 0 && b.right <= WINDOW.width && b.bottom <= WINDOW.height,
    `${what} lies inside the ${WINDOW.width} x ${WINDOW.height} window: ${JSON.stringify(b)}`,
  );
}

function assertFits(language, view, s) {
  assertInsideWindow(`${language} ${view}: the island`, s.island);
  assertInsideWindow(`${language} ${view}: the card`, s.card);
  assert.ok(s.buttons.length >= 2, `${language} ${view}: the action buttons are there`);
  for (const b of s.buttons) assertInsideWindow(`${language} ${view}: the ${b.text} button`, b);
}

test("the first-install cards fit the window in English and Turkish, tiles in two equal columns", async () => {
  const host = await startHost();
  const { page } = await openPage(host, { viewport: WINDOW });
  await mkdir(SHOTS, { recursive: true });

  for (const [language, choice, next, back] of [
    ["en", "English", "Continue", "Back"],
    ["tr", "Türkçe", "Devam", "Geri"],
  ]) {
    await page.waitForSelector(".island[data-view=ask]");
    await page.getByRole("radio", { name: choice }).click();
    await page.getByRole("button", { name: next, exact: true }).waitFor();
    const ask = await settledCard(page, "ask");
    assertFits(language, "ask", ask);
    await page.screenshot({ path: join(SHOTS, `ask-${language}.png`), omitBackground: true });

    await page.getByRole("button", { name: next, exact: true }).click();
    const pick = await settledCard(page, "pick");
    assertFits(language, "pick", pick);
    assert.equal(pick.tiles.length, 10);
    const widths = pick.tiles.map((t) => Math.round(t.width));
    assert.ok(
      widths.every((w) => w === widths[0]),
      `${language}: every tile as wide as the first: ${widths}`,
    );
    // Left and right columns start at two x positions only, every row of two tiles level.
    assert.equal(new Set(pick.tiles.map((t) => Math.round(t.left))).size, 2, `${language}: two columns`);
    await page.screenshot({ path: join(SHOTS, `pick-${language}.png`), omitBackground: true });

    await page.getByRole("button", { name: back, exact: true }).click();
  }
  await host.stop();
});
