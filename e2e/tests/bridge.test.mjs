import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { closeAll, openPage, pageRequest, startHost, until } from "../harness.mjs";

let host;
let page;

before(async () => {
  host = await startHost();
  ({ page } = await openPage(host));
});
after(closeAll);

test("the page is served from the embedded table and shown", async () => {
  // The page shell says Turkish until the setup flow's first render, which takes the browser's
  // language (English) when nothing is stored.
  const shell = await host.asset("/index.html");
  assert.match(shell.body.toString("utf8"), /<html lang="tr">/);
  await until(() => page.getAttribute("html", "lang"), (lang) => lang === "en", "the document in the browser's language", 30000);
  assert.equal(await page.title(), "Tavrel");
  assert.equal(await page.locator("#root").count(), 1);
  assert.ok(host.ops().some((op) => op.op === "show" && op.ok));
  assert.equal(await host.asset("/nowhere.js"), null);
});

test("the app version is 0.1.2", async () => {
  const reply = await pageRequest(host, "shell:app_version");
  assert.deepEqual(reply, { kind: "reply", id: reply.id, ok: true, value: "0.1.2" });
});

test("an unknown command rejects with its name", async () => {
  const reply = await pageRequest(host, "nope", { a: 1 });
  assert.equal(reply.ok, false);
  assert.equal(reply.error, "Command nope not found");
});

test("an event the page emits reaches its own listener", async () => {
  const listen = await pageRequest(host, "shell:listen", { event: "test-limit-alert" });
  assert.equal(listen.ok, true);
  const emit = await pageRequest(host, "shell:emit", { event: "test-limit-alert", payload: { n: 1 } });
  assert.equal(emit.ok, true);
  const event = await host.waitFor(
    (l) => l.kind === "page" && l.message.kind === "event" && l.message.id === listen.value,
  );
  assert.deepEqual(event.message, { kind: "event", event: "test-limit-alert", id: listen.value, payload: { n: 1 } });
});

test("a built-in outside the grant is refused", async () => {
  for (const cmd of ["autostart:enable", "updater:check", "shell:exit"]) {
    const reply = await pageRequest(host, cmd);
    assert.equal(reply.ok, false);
    assert.equal(reply.error, `${cmd} not allowed`);
  }
});
