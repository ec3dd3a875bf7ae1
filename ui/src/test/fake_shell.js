// A stand-in for the native side, for page tests and development screenshots. It installs the
// same globals the real host does (see src/shell/BRIDGE.md) and answers from a handler table.
// Self-contained on purpose: `installFakeShell.toString()` is injected into a browser as is.

/**
 * @param {Window} win
 * @param {{ settings?: unknown, pendingSettings?: boolean, setupInfo?: object,
 *           handlers?: Record<string, (args: any, fake: any) => unknown> }} [options]
 */
export function installFakeShell(win, options = {}) {
  const listeners = new Map();
  let nextListener = 1;
  const deliver = (message) => {
    const target = win.__TAVREL_DELIVER__;
    if (target) target(JSON.parse(JSON.stringify(message)));
  };
  const fake = {
    /** Every request as {cmd, args}, in order. */
    calls: [],
    /** The settings tree `get_settings` answers and `set_settings` replaces. */
    stored: options.settings === undefined ? {} : options.settings,
    pendingSettings: options.pendingSettings === true,
    setupInfo: options.setupInfo || { mode: "app", version: "0.1.2", installed: "0.1.2", dir: "/tmp/Tavrel", autostart: false },
    /** Delivers an event to every listener registered for its name. */
    fire(event, payload) {
      for (const [id, name] of listeners) if (name === event) deliver({ kind: "event", event, id, payload: payload === undefined ? null : payload });
    },
    /** The requests made for one command. */
    callsOf(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd);
    },
    listening(event) {
      return [...listeners.values()].filter((n) => n === event).length;
    },
    handlers: {
      setup_info: () => fake.setupInfo,
      get_settings: () => fake.stored,
      set_settings: (args) => {
        fake.stored = args.value;
        Promise.resolve().then(() => fake.fire("settings-changed", args.value));
        return null;
      },
      take_pending_settings: () => {
        const was = fake.pendingSettings;
        fake.pendingSettings = false;
        return was;
      },
      set_hit_region: () => null,
      list_monitors: () => [],
      install: () => null,
      uninstall: () => null,
      launch_installed: () => null,
      setup_quit: () => null,
      quit_app: () => null,
      get_changelog: () => [],
      "shell:app_version": () => "0.1.2",
      "shell:listen": (args) => {
        const id = nextListener++;
        listeners.set(id, args.event);
        return id;
      },
      "shell:unlisten": (args) => {
        listeners.delete(args.id);
        return null;
      },
      "shell:emit": (args) => {
        Promise.resolve().then(() => fake.fire(args.event, args.payload));
        return null;
      },
      ...(options.handlers || {}),
    },
  };
  win.__TAVREL_IPC__ = {
    postMessage(text) {
      const { id, cmd, args } = JSON.parse(text);
      fake.calls.push({ cmd, args });
      const handler = fake.handlers[cmd];
      const settle = (ok, value) =>
        deliver(ok ? { kind: "reply", id, ok: true, value: value === undefined ? null : value } : { kind: "reply", id, ok: false, error: String(value) });
      Promise.resolve()
        .then(() => {
          if (!handler) throw `Command ${cmd} not found`;
          return handler(args, fake);
        })
        .then((value) => settle(true, value), (error) => settle(false, error));
    },
  };
  return fake;
}
