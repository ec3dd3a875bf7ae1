import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { NOT_IN_SHELL, appVersion, emit, inShell, invoke, listen, subscribe } from "./bridge";

type Sent = { id: number; cmd: string; args: unknown };
let sent: Sent[];

function deliver(message: unknown) {
  window.__TAVREL_DELIVER__!(message);
}
function reply(id: number, value: unknown) {
  deliver({ kind: "reply", id, ok: true, value });
}
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  sent = [];
  window.__TAVREL_IPC__ = { postMessage: (text) => sent.push(JSON.parse(text)) };
});
afterEach(() => {
  delete window.__TAVREL_IPC__;
});

describe("bridge", () => {
  it("sends requests with unique ids and settles each by its own reply", async () => {
    const a = invoke("get_settings");
    const b = invoke("set_settings", { settings: { x: 1 } });
    expect(sent.map((s) => s.cmd)).toEqual(["get_settings", "set_settings"]);
    expect(sent[0].args).toEqual({});
    expect(sent[1].args).toEqual({ settings: { x: 1 } });
    expect(sent[0].id).not.toBe(sent[1].id);
    deliver({ kind: "reply", id: sent[1].id, ok: false, error: "Command set_settings not found" });
    reply(sent[0].id, { general: {} });
    reply(sent[0].id, "second reply is ignored");
    await expect(a).resolves.toEqual({ general: {} });
    await expect(b).rejects.toBe("Command set_settings not found");
  });

  it("uses the built-ins for version and emit", async () => {
    const v = appVersion();
    const e = emit("test-limit-alert");
    expect(sent[0]).toMatchObject({ cmd: "shell:app_version" });
    expect(sent[1]).toMatchObject({ cmd: "shell:emit", args: { event: "test-limit-alert", payload: null } });
    reply(sent[0].id, "0.1.2");
    reply(sent[1].id, null);
    await expect(v).resolves.toBe("0.1.2");
    await expect(e).resolves.toBeUndefined();
  });

  it("routes events by listener id, keeps an early one, and unlistens once", async () => {
    const got: unknown[] = [];
    const pendingListen = listen<number>("limits", (m) => got.push(m.payload));
    const req = sent[0];
    expect(req).toMatchObject({ cmd: "shell:listen", args: { event: "limits" } });
    // An event for the new id overtakes the registration reply.
    deliver({ kind: "event", event: "limits", id: 41, payload: 1 });
    reply(req.id, 41);
    const unlisten = await pendingListen;
    deliver({ kind: "event", event: "limits", id: 41, payload: 2 });
    deliver({ kind: "event", event: "limits", id: 99, payload: 3 });
    deliver({ kind: "event", event: "other", id: 41, payload: 4 });
    expect(got).toEqual([1, 2]);
    unlisten();
    unlisten();
    const un = sent.filter((s) => s.cmd === "shell:unlisten");
    expect(un).toEqual([{ id: un[0].id, cmd: "shell:unlisten", args: { event: "limits", id: 41 } }]);
    deliver({ kind: "event", event: "limits", id: 41, payload: 5 });
    expect(got).toEqual([1, 2]);
  });

  it("a subscription closed before it is registered removes itself", async () => {
    const got: unknown[] = [];
    const sub = subscribe("pill-hover", (m) => got.push(m.payload));
    sub.close();
    reply(sent[0].id, 7);
    await expect(sub.ready).resolves.toBe(false);
    await flush();
    expect(sent[1]).toMatchObject({ cmd: "shell:unlisten", args: { event: "pill-hover", id: 7 } });
    deliver({ kind: "event", event: "pill-hover", id: 7, payload: true });
    expect(got).toEqual([]);
  });

  it("outside the shell asks nothing and rejects commands", async () => {
    delete window.__TAVREL_IPC__;
    expect(inShell()).toBe(false);
    await expect(invoke("get_settings")).rejects.toBe(NOT_IN_SHELL);
    const un = await listen("settings-changed", () => {});
    un();
    expect(sent).toEqual([]);
  });
});
