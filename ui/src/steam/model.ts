import { localized } from "../lang";
import { uiLocale } from "../theme/format";

// The download the native Steam monitor reports, and the page's figures for it.

/** The "steam" payload: one download, sizes in bytes, the speed in bytes per second. */
export type SteamRecord = {
  appId: number;
  name: string;
  phase: string;
  downloaded: number;
  total: number;
  speedBps: number;
  /** Seconds left, or null while unknown. */
  etaSecs: number | null;
  done: boolean;
};

/** Where the store's game images are served from; tests route it. */
export const STEAM_STORE_CDN = "https://cdn.akamai.steamstatic.com";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const amount = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

/**
 * A "steam" payload as the page uses it: null for null (no download), undefined for anything that
 * is not a record at all (ignored). Fields of the wrong type read as empty, so a bad value can
 * neither break a view nor put anything odd into the image address.
 */
export function steamRecordFrom(raw: unknown): SteamRecord | null | undefined {
  if (raw === null) return null;
  if (!isObject(raw)) return undefined;
  const eta = raw.etaSecs;
  return {
    appId: typeof raw.appId === "number" && Number.isSafeInteger(raw.appId) && raw.appId > 0 ? raw.appId : 0,
    name: typeof raw.name === "string" ? raw.name : "",
    phase: typeof raw.phase === "string" ? raw.phase : "",
    downloaded: amount(raw.downloaded),
    total: amount(raw.total),
    speedBps: amount(raw.speedBps),
    etaSecs: typeof eta === "number" && Number.isFinite(eta) && eta >= 0 ? eta : null,
    done: raw.done === true,
  };
}

/** 1 when done; else the downloaded share of a known total, at most 1; else 0. */
export function steamProgress(r: Pick<SteamRecord, "done" | "downloaded" | "total">): number {
  if (r.done) return 1;
  return r.total > 0 ? Math.min(1, r.downloaded / r.total) : 0;
}

const number = (v: number, decimals: number) =>
  v.toLocaleString(uiLocale(), { minimumFractionDigits: decimals, maximumFractionDigits: decimals, useGrouping: false });

/** Decimal units: GB with one decimal below 10 GB, whole MB from a megabyte, else whole KB. */
export function formatBytes(bytes: number): string {
  const b = Number.isFinite(bytes) ? bytes : 0;
  if (b >= 1e9) return `${number(b / 1e9, b >= 1e10 ? 0 : 1)} GB`;
  if (b >= 1e6) return `${number(Math.round(b / 1e6), 0)} MB`;
  return `${number(Math.round(b / 1e3), 0)} KB`;
}

/** The time left: seconds below a minute (at least 1), else minutes, from an hour hours and minutes. */
export function formatEta(seconds: number): string {
  const s = Number.isFinite(seconds) ? seconds : 0;
  if (s < 60) return `${Math.max(1, Math.round(s))}${localized(" s", " sn")}`;
  const m = Math.round(s / 60);
  const min = localized(" min", " dk");
  if (m >= 60) return `${Math.floor(m / 60)}${localized(" h ", " sa ")}${m % 60}${min}`;
  return `${m}${min}`;
}

/** The "~45 s left" line, or null when there is no estimate (none or 0). */
export function etaText(etaSecs: number | null): string | null {
  if (!etaSecs) return null;
  const eta = formatEta(etaSecs);
  return localized(`~${eta} left`, `~${eta} kaldı`);
}

const PHASES: Record<string, [string, string]> = {
  downloading: ["Downloading", "İndiriliyor"],
  staging: ["Preparing", "Hazırlanıyor"],
  committing: ["Installing", "Yükleniyor"],
  verifying: ["Verifying", "Doğrulanıyor"],
  preallocating: ["Allocating", "Yer ayrılıyor"],
  paused: ["Paused", "Duraklatıldı"],
  updating: ["Updating", "Güncelleniyor"],
  done: ["Done", "Tamamlandı"],
};

/** The phase's name; a phase the page does not know reads as updating, as the monitor names any other state. */
export function steamPhaseLabel(phase: string): string {
  const [en, tr] = Object.hasOwn(PHASES, phase) ? PHASES[phase] : PHASES.updating;
  return localized(en, tr);
}

/** The game's store image, or null without a usable app id. */
export function steamHeaderUrl(appId: number, base: string = STEAM_STORE_CDN): string | null {
  return Number.isSafeInteger(appId) && appId > 0 ? `${base}/steam/apps/${appId}/header.jpg` : null;
}

/** How long a finished download stays shown. */
export const STEAM_DONE_HOLD_MS = 8000;

/**
 * `SteamStore`'s rule: a record replaces the state; null clears it unless the state is a finished
 * download, which stays until its hold ends. The hold runs from each time the state becomes
 * done (again for another game's finished download) and is cancelled as soon as the state stops
 * being done, so a download that starts during the hold is never cleared by it.
 */
export class SteamState {
  private record: SteamRecord | null = null;
  private hold: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly changed: (record: SteamRecord | null) => void,
    private readonly holdMs: number = STEAM_DONE_HOLD_MS,
  ) {}

  get current(): SteamRecord | null {
    return this.record;
  }

  /** One "steam" payload. */
  take(raw: unknown): void {
    const next = steamRecordFrom(raw);
    if (next === undefined) return;
    if (next === null && this.record?.done) return;
    const wasDone = this.record?.done === true ? this.record.appId : null;
    this.record = next;
    if (!next?.done) this.cancel();
    else if (wasDone !== next.appId || this.hold === null) {
      this.cancel();
      this.hold = setTimeout(() => {
        this.hold = null;
        this.record = null;
        this.changed(null);
      }, this.holdMs);
    }
    this.changed(next);
  }

  dispose(): void {
    this.cancel();
  }

  private cancel() {
    if (this.hold !== null) clearTimeout(this.hold);
    this.hold = null;
  }
}
