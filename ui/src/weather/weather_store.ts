import { useEffect, useRef, useState } from "react";
import { readStored, writeStored } from "../persisted";
import { settingBool, settingNumberOrNull, settingString, type SettingsTree } from "../settings/model";
import type { NoticeInput } from "../overlays/notice_queue";
import { loadReport, type WeatherSettings } from "./weather_api";
import type { WeatherReport } from "./weather_model";

export const REFRESH_AFTER_SUCCESS_MS = 900_000;
export const RETRY_AFTER_FAILURE_MS = 120_000;
export const RAIN_NOTICE_KEY = "tavrel.rainNotice";
export const RAIN_NOTICE_GAP_MS = 7_200_000;

export function weatherSettings(tree: SettingsTree): WeatherSettings {
  return {
    city: settingString(tree, "/weather/city"),
    lat: settingNumberOrNull(tree, "/weather/lat"),
    lon: settingNumberOrNull(tree, "/weather/lon"),
    unit: settingString(tree, "/weather/unit") === "f" ? "f" : "c",
  };
}

type Timers = {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
};

const pageTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * One refresh cycle: fetch at once; after a success store the report and fetch again in 15
 * minutes, after a failure warn and try again in 2. Returns the function that ends the cycle;
 * nothing of an ended cycle reaches `onReport`, not even a reply already on its way.
 */
export function startWeatherCycle(
  load: () => Promise<WeatherReport>,
  onReport: (report: WeatherReport) => void,
  timers: Timers = pageTimers,
  warn: (err: unknown) => void = (err) => console.warn("[weather]", err instanceof Error ? err.message : String(err)),
): () => void {
  let live = true;
  let handle: unknown = null;
  const run = () => {
    handle = null;
    load().then(
      (report) => {
        if (!live) return;
        onReport(report);
        handle = timers.set(run, REFRESH_AFTER_SUCCESS_MS);
      },
      (err) => {
        if (!live) return;
        warn(err);
        handle = timers.set(run, RETRY_AFTER_FAILURE_MS);
      },
    );
  };
  run();
  return () => {
    live = false;
    if (handle !== null) timers.clear(handle);
  };
}

export type WeatherStoreDeps = {
  load?: (settings: WeatherSettings) => Promise<WeatherReport>;
  timers?: Timers;
};

/**
 * `WeatherStore`: the latest report while `/modules/weather` is on, else none. A new cycle
 * starts when the feature is switched on and whenever the coordinates or the unit change; the
 * old report stays until the new one arrives. Each fetch reads the settings of its moment.
 */
export function useWeatherStore(tree: SettingsTree, deps: WeatherStoreDeps = {}): WeatherReport | null {
  const on = settingBool(tree, "/modules/weather");
  const current = weatherSettings(tree);
  const latest = useRef(current);
  latest.current = current;
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const [report, setReport] = useState<WeatherReport | null>(null);
  const { lat, lon, unit } = current;

  useEffect(() => {
    if (!on) {
      setReport(null);
      return;
    }
    const load = depsRef.current.load ?? ((s: WeatherSettings) => loadReport(s));
    return startWeatherCycle(() => load(latest.current), setReport, depsRef.current.timers);
  }, [on, lat, lon, unit]);

  return on ? report : null;
}

/** A rain notice is due once 2 hours have passed since the last one. */
export const rainNoticeDue = (stored: number, now: number) => now - stored >= RAIN_NOTICE_GAP_MS;

const validStamp = (v: unknown) => typeof v === "number" && Number.isFinite(v) && v >= 0;

export type RainNoticeDeps = { now?: () => number; storage?: Storage | null };

/**
 * `RainNotices`: when rain is on its way (and the switches allow) a notice, at most once every
 * two hours; the time of the last one is kept in local storage, so a restart does not repeat it.
 * Evaluated when the minutes until rain or the switch change.
 */
export function useRainNotices(
  rainIn: number | null,
  place: string,
  on: boolean,
  push: (notice: NoticeInput) => void,
  notice: (minutes: number, place: string) => NoticeInput,
  deps: RainNoticeDeps = {},
): void {
  const stored = useRef<number | null>(null);
  stored.current ??= readStored<number>(RAIN_NOTICE_KEY, 0, validStamp, deps.storage);
  const latest = useRef({ place, push, notice, deps });
  latest.current = { place, push, notice, deps };
  useEffect(() => {
    if (!on || rainIn == null) return;
    const { deps: d } = latest.current;
    const now = (d.now ?? Date.now)();
    if (!rainNoticeDue(stored.current ?? 0, now)) return;
    stored.current = now;
    writeStored(RAIN_NOTICE_KEY, now, d.storage);
    latest.current.push(latest.current.notice(rainIn, latest.current.place));
  }, [rainIn, on]);
}
