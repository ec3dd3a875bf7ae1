import { useNativeStore } from "../store";

// The usage-limits record the native worker sends as "limits" and `get_limits` answers.

export type UsageWindow = { used: number; resetsAt: number };

export type ClaudeLimits = {
  source: "account" | "estimate";
  blockRatio: number;
  blockTokens: number;
  maxBlockTokens: number;
  resetsAt: number | null;
  weekTokens: number;
  weekly: UsageWindow | null;
  updatedAt: number;
};

export type CodexLimits = { fiveHour: UsageWindow; weekly: UsageWindow; updatedAt: number };

export type LimitsRecord = {
  claude: ClaudeLimits | null;
  codex: CodexLimits | null;
  claudeAccountError: string | null;
};

export const emptyLimits: LimitsRecord = { claude: null, codex: null, claudeAccountError: null };

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function usageWindow(v: unknown): UsageWindow | null {
  const o = obj(v);
  const used = num(o?.used);
  const resetsAt = num(o?.resetsAt);
  return used === null || resetsAt === null ? null : { used, resetsAt };
}

function claudeLimits(v: unknown): ClaudeLimits | null {
  const o = obj(v);
  const blockRatio = num(o?.blockRatio);
  if (!o || blockRatio === null) return null;
  return {
    source: o.source === "account" ? "account" : "estimate",
    blockRatio,
    blockTokens: num(o.blockTokens) ?? 0,
    maxBlockTokens: num(o.maxBlockTokens) ?? 0,
    resetsAt: num(o.resetsAt),
    weekTokens: num(o.weekTokens) ?? 0,
    weekly: usageWindow(o.weekly),
    updatedAt: num(o.updatedAt) ?? 0,
  };
}

function codexLimits(v: unknown): CodexLimits | null {
  const o = obj(v);
  const fiveHour = usageWindow(o?.fiveHour);
  const weekly = usageWindow(o?.weekly);
  if (!o || !fiveHour || !weekly) return null;
  return { fiveHour, weekly, updatedAt: num(o.updatedAt) ?? 0 };
}

/** The record from a payload; a part that is missing or malformed counts as none. */
export function parseLimits(raw: unknown): LimitsRecord {
  const o = obj(raw);
  if (!o) return emptyLimits;
  return {
    claude: claudeLimits(o.claude),
    codex: codexLimits(o.codex),
    claudeAccountError: typeof o.claudeAccountError === "string" ? o.claudeAccountError : null,
  };
}

/** `LimitsStore`: `get_limits` once, then every "limits". A rejection leaves the empty record. */
export function useLimitsStore(): LimitsRecord {
  return useNativeStore<LimitsRecord>({ event: "limits", command: "get_limits", initial: emptyLimits, fromNative: parseLimits })[0];
}
