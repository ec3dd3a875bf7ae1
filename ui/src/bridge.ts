// The one module that talks to the native side. The host injects `__TAVREL_IPC__` before any
// page script runs and calls `__TAVREL_DELIVER__` with each reply and event; nothing else in
// the page touches either global. The wire is described in src/shell/BRIDGE.md.

export type EventMessage<T = unknown> = { event: string; id: number; payload: T };
export type EventHandler<T = unknown> = (message: EventMessage<T>) => void;
export type Unlisten = () => void;

type Ipc = { postMessage(text: string): void };

type Incoming =
  | { kind: "reply"; id: number; ok: boolean; value?: unknown; error?: unknown }
  | { kind: "event"; event: string; id: number; payload?: unknown };

declare global {
  interface Window {
    __TAVREL_IPC__?: Ipc;
    __TAVREL_DELIVER__?: (message: unknown) => void;
  }
}

/** Rejection text of every request made outside the shell. */
export const NOT_IN_SHELL = "not running inside the shell";

type Pending = { resolve(value: unknown): void; reject(error: string): void };
type Listener = { event: string; handler: EventHandler<never> };

let nextId = 1;
const pending = new Map<number, Pending>();
const listeners = new Map<number, Listener>();
// Registrations still waiting for their listener id, per event name. An event that reaches a
// listener id before its registration reply is held here so it is not lost.
const registering = new Map<string, number>();
const early = new Map<number, EventMessage[]>();
const EARLY_LIMIT = 64;

/** True when the page runs inside the program's window (or the test host). */
export function inShell(): boolean {
  return typeof window !== "undefined" && window.__TAVREL_IPC__ != null;
}

/** Sends one request; resolves with the reply's value or rejects with its error text. */
export function invoke<T = unknown>(cmd: string, args?: unknown): Promise<T> {
  const ipc = typeof window === "undefined" ? undefined : window.__TAVREL_IPC__;
  if (!ipc) return Promise.reject(NOT_IN_SHELL);
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    try {
      ipc.postMessage(JSON.stringify({ id, cmd, args: args === undefined ? {} : args }));
    } catch (e) {
      pending.delete(id);
      reject(e instanceof Error ? e.message : String(e));
    }
  });
}

/**
 * Registers a handler for an event. Resolves, once the native side has registered it, with the
 * function that removes it again (calling that more than once is harmless).
 */
export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
): Promise<Unlisten> {
  if (!inShell()) return () => {};
  registering.set(event, (registering.get(event) ?? 0) + 1);
  let id: number;
  try {
    id = await invoke<number>("shell:listen", { event });
  } finally {
    const left = (registering.get(event) ?? 1) - 1;
    if (left > 0) registering.set(event, left);
    else registering.delete(event);
  }
  listeners.set(id, { event, handler: handler as EventHandler<never> });
  const held = early.get(id);
  if (held) {
    early.delete(id);
    for (const message of held) call(handler as EventHandler<never>, message);
  }
  if (!registering.size) early.clear();
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    listeners.delete(id);
    invoke("shell:unlisten", { event, id }).catch(() => {});
  };
}

/**
 * `listen` for code that needs a synchronous cleanup (effects): `close` may be called before the
 * registration has finished; `ready` settles once it has (false when it failed or was closed).
 */
export function subscribe<T = unknown>(
  event: string,
  handler: EventHandler<T>,
): { ready: Promise<boolean>; close: Unlisten } {
  let closed = false;
  let unlisten: Unlisten | null = null;
  const ready = listen<T>(event, (m) => {
    if (!closed) handler(m);
  }).then(
    (u) => {
      if (closed) {
        u();
        return false;
      }
      unlisten = u;
      return true;
    },
    () => false,
  );
  return {
    ready,
    close: () => {
      closed = true;
      unlisten?.();
    },
  };
}

/** Emits an event to every listener, the page's own included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<null>("shell:emit", { event, payload: payload === undefined ? null : payload }).then(
    () => undefined,
  );
}

/** The program's version text. */
export function appVersion(): Promise<string> {
  return invoke<string>("shell:app_version");
}

function call(handler: EventHandler<never>, message: EventMessage) {
  try {
    handler(message as EventMessage<never>);
  } catch (e) {
    console.error(`[tavrel] event handler for ${message.event} failed:`, e);
  }
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error == null) return "";
  return typeof error === "object" ? JSON.stringify(error) : String(error);
}

function deliver(raw: unknown) {
  const message = (typeof raw === "string" ? JSON.parse(raw) : raw) as Incoming;
  if (!message || typeof message !== "object") return;
  if (message.kind === "reply") {
    const p = pending.get(message.id);
    if (!p) return;
    pending.delete(message.id);
    if (message.ok) p.resolve(message.value === undefined ? null : message.value);
    else p.reject(errorText(message.error));
  } else if (message.kind === "event") {
    const m: EventMessage = {
      event: message.event,
      id: message.id,
      payload: message.payload === undefined ? null : message.payload,
    };
    const l = listeners.get(message.id);
    if (l) {
      if (l.event === message.event) call(l.handler, m);
    } else if (registering.has(message.event)) {
      const held = early.get(message.id) ?? [];
      if (held.length < EARLY_LIMIT) held.push(m);
      early.set(message.id, held);
    }
  }
}

if (typeof window !== "undefined") window.__TAVREL_DELIVER__ = deliver;
