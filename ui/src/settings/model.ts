// The settings tree: the page's default for every key, the merge of a stored tree over those
// defaults, the one-section update, and typed reads that survive wrong-typed stored values.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };
export type SettingsTree = JsonObject;

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    for (const v of Object.values(value)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}

export const uiDefaults: SettingsTree = deepFreeze({
  general: { autostart: false, language: "en", autoUpdate: true },
  profile: "normal",
  display: { monitor: "", offsetY: 0, fullscreen: "game" },
  modules: {
    media: true,
    lyricsByDefault: false,
    claude: true,
    limits: true,
    steam: true,
    discord: false,
    weather: true,
  },
  system: { volumeOsd: true, replaceWindowsOsd: true, lockKeys: true, battery: true },
  notifications: { discordVoice: true, discordMessages: true, windows: true },
  limitAlerts: {
    enabled: true,
    step: 0.1,
    thresholds: [0.5, 0.75, 0.9],
    sources: { claude: true, codex: true },
    durationMs: 6000,
  },
  pomodoro: { work: 25, short: 5, long: 15, rounds: 4 },
  weather: { city: "", lat: null, lon: null, unit: "c", rainAlert: true },
  claude: { sessionKey: "" },
  discord: { mode: "streamkit", clientId: "", clientSecret: "" },
});

export function isPlainObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Own data properties only: a stored "__proto__" stays an ordinary key (plain assignment would
// set the prototype and lose the key on the next write-back).
function setOwn(target: JsonObject, key: string, value: Json) {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

function clone(value: Json): Json {
  if (Array.isArray(value)) return value.map(clone);
  if (isPlainObject(value)) {
    const out: JsonObject = {};
    for (const key of Object.keys(value)) setOwn(out, key, clone(value[key]));
    return out;
  }
  return value;
}

/**
 * The stored tree over the defaults: objects merge key by key at every depth; arrays and
 * scalars replace the default whole; a stored null or absent value keeps the default; keys the
 * defaults do not know are kept. The result never shares a reference with `defaults`.
 */
export function deepMerge(defaults: Json | undefined, stored: Json | undefined): Json {
  if (!isPlainObject(defaults) || !isPlainObject(stored)) {
    if (stored === null || stored === undefined) return defaults === undefined ? null : clone(defaults);
    return stored;
  }
  const out = clone(defaults) as JsonObject;
  for (const key of Object.keys(stored)) {
    const value = Object.hasOwn(defaults, key) ? deepMerge(defaults[key], stored[key]) : stored[key];
    setOwn(out, key, value);
  }
  return out;
}

/** The page's copy for a tree from the native side; anything but an object counts as {}. */
export function mergeSettings(stored: unknown): SettingsTree {
  return deepMerge(uiDefaults, isPlainObject(stored) ? (stored as JsonObject) : {}) as SettingsTree;
}

/**
 * The tree with one top-level section changed: an object section is overlaid with the partial's
 * entries; any other section (the string `profile`) becomes the partial value itself.
 */
export function applyUpdate(tree: SettingsTree, section: string, partial: Json): SettingsTree {
  const current = Object.hasOwn(tree, section) ? tree[section] : undefined;
  const next = isPlainObject(current) && isPlainObject(partial) ? { ...current, ...partial } : partial;
  const out: SettingsTree = { ...tree };
  setOwn(out, section, next);
  return out;
}

/** The value at a JSON pointer (RFC 6901), or undefined. */
export function getPointer(tree: Json, pointer: string): Json | undefined {
  if (pointer === "") return tree;
  let node: Json | undefined = tree;
  for (const raw of pointer.slice(1).split("/")) {
    const key = raw.replace(/~1/g, "/").replace(/~0/g, "~");
    if (Array.isArray(node)) node = /^(0|[1-9][0-9]*)$/.test(key) ? node[Number(key)] : undefined;
    else if (isPlainObject(node)) node = Object.hasOwn(node, key) ? node[key] : undefined;
    else return undefined;
  }
  return node;
}

// Typed reads at the point of use: a stored value of the wrong type is kept in the tree (and
// written back as it is) but the page works on the default instead.

export function settingBool(tree: SettingsTree, pointer: string): boolean {
  const v = getPointer(tree, pointer);
  return typeof v === "boolean" ? v : getPointer(uiDefaults, pointer) === true;
}

export function settingString(tree: SettingsTree, pointer: string): string {
  const v = getPointer(tree, pointer);
  if (typeof v === "string") return v;
  const d = getPointer(uiDefaults, pointer);
  return typeof d === "string" ? d : "";
}

export function settingNumber(tree: SettingsTree, pointer: string): number {
  const v = getPointer(tree, pointer);
  if (typeof v === "number" && Number.isFinite(v)) return v;
  const d = getPointer(uiDefaults, pointer);
  return typeof d === "number" ? d : 0;
}

/** A number or null (the weather coordinates). */
export function settingNumberOrNull(tree: SettingsTree, pointer: string): number | null {
  const v = getPointer(tree, pointer);
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

/** A fresh array of the numbers stored at the pointer, or a copy of the default array. */
export function settingNumbers(tree: SettingsTree, pointer: string): number[] {
  const v = getPointer(tree, pointer);
  const source = Array.isArray(v) ? v : getPointer(uiDefaults, pointer);
  return Array.isArray(source)
    ? source.filter((x): x is number => typeof x === "number" && Number.isFinite(x))
    : [];
}

/** The object stored at the pointer (a copy of its own entries), or a copy of the default. */
export function settingObject(tree: SettingsTree, pointer: string): JsonObject {
  const v = getPointer(tree, pointer);
  const source = isPlainObject(v) ? v : getPointer(uiDefaults, pointer);
  return isPlainObject(source) ? (clone(source) as JsonObject) : {};
}
