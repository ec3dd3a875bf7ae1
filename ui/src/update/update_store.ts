import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { appVersion, inShell, invoke } from "../bridge";
import { readStored, writeStored } from "../persisted";
import { useNativeStore } from "../store";
import { versionNewer } from "./version";

// The update status from "update-status", the running version, the saved release notes and the
// "What's new" entries the running version has not shown yet.

export type UpdateStatus = {
  state: string;
  version?: string | null;
  progress?: number | null;
  error?: string | null;
};

export type ChangelogEntry = { version: string; date: string; en: string[]; tr: string[] };

export const SEEN_VERSION_KEY = "tavrel.seenVersion";
export const IDLE_STATUS: UpdateStatus = { state: "idle" };

function toStatus(raw: unknown): UpdateStatus {
  if (raw && typeof raw === "object" && typeof (raw as UpdateStatus).state === "string") return raw as UpdateStatus;
  return IDLE_STATUS;
}

export type UpdateStatusStore = {
  status: UpdateStatus;
  check(): void;
  restart(): void;
};

/**
 * The status a finished check leaves when no "update-status" came while it ran (still
 * "checking"): a version text means that version is ready; null means nothing newer, or the
 * update this run already installed, which `before` still shows as ready.
 */
export function settleCheck(current: UpdateStatus, before: UpdateStatus, reply: unknown): UpdateStatus {
  if (current.state !== "checking") return current;
  if (typeof reply === "string" && reply !== "") return { state: "ready", version: reply, progress: null, error: null };
  return before.state === "ready" ? before : { state: "latest", version: null, progress: null, error: null };
}

/** `UpdateStatusStore`: the last "update-status"; `check` runs the check, `restart` restarts. */
export function useUpdateStatusStore(): UpdateStatusStore {
  const [status, setStatus] = useNativeStore<UpdateStatus>({ event: "update-status", initial: IDLE_STATUS, fromNative: toStatus });
  const latest = useRef(status);
  latest.current = status;
  const check = useCallback(() => {
    const before = latest.current;
    setStatus({ state: "checking" });
    invoke("check_update").then(
      (reply) => setStatus((current) => settleCheck(current, before, reply)),
      (e: unknown) => setStatus({ state: "error", error: String(e) }),
    );
  }, [setStatus]);
  const restart = useCallback(() => {
    invoke("restart_to_update").catch(() => {});
  }, []);
  return useMemo(() => ({ status, check, restart }), [status, check, restart]);
}

const strings = (v: unknown): v is string[] => Array.isArray(v) && v.every((s) => typeof s === "string");

/** The release notes as entries; a rejection, or anything that is not a list of entries, gives []. */
export async function loadChangelog(): Promise<ChangelogEntry[]> {
  let raw: unknown;
  try {
    raw = await invoke("get_changelog");
  } catch {
    return [];
  }
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((e): e is Record<string, unknown> => !!e && typeof e === "object" && typeof (e as { version?: unknown }).version === "string")
    .map((e) => ({
      version: e.version as string,
      date: typeof e.date === "string" ? e.date : "",
      en: strings(e.en) ? e.en : [],
      tr: strings(e.tr) ? e.tr : [],
    }));
}

/** The running version, read once; "" until the shell answers. */
export function useAppVersion(): string {
  const [version, setVersion] = useState("");
  useEffect(() => {
    if (!inShell()) return;
    let live = true;
    appVersion().then(
      (v) => live && typeof v === "string" && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

const seenValue = (v: unknown) => v === null || typeof v === "string";

/** `WhatsNewStore`: the entries newer than the seen version and not newer than the running one. */
export function useWhatsNewStore(running: string) {
  const [entries, setEntries] = useState<ChangelogEntry[]>([]);
  useEffect(() => {
    if (!running) return;
    let live = true;
    const seen = readStored<string | null>(SEEN_VERSION_KEY, null, seenValue);
    if (seen === null) {
      // A fresh install has nothing new to tell.
      writeStored(SEEN_VERSION_KEY, running);
      return;
    }
    if (seen !== "" && !versionNewer(running, seen)) return;
    loadChangelog().then((all) => {
      if (!live) return;
      setEntries(all.filter((e) => versionNewer(e.version, seen) && !versionNewer(e.version, running)));
    });
    return () => {
      live = false;
    };
  }, [running]);
  const dismiss = useCallback(() => {
    setEntries([]);
    writeStored(SEEN_VERSION_KEY, running);
  }, [running]);
  return { entries, dismiss };
}
