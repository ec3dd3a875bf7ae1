import { localized } from "../lang";
import { isPlainObject } from "../settings/model";
import { uiLocale } from "../theme/format";

// The weather report the page shows, built from a forecast reply that is outside input: every
// field is checked, and a reply without a usable current reading counts as a failed fetch.

export type WeatherKind = "clear" | "partly" | "cloudy" | "fog" | "drizzle" | "rain" | "snow" | "thunder";

export type HourForecast = { time: string; temp: number; kind: WeatherKind; night: boolean; pop: number };
export type DayForecast = { date: string; max: number; min: number; kind: WeatherKind; pop: number };

export type WeatherUnit = "c" | "f";

export type WeatherReport = {
  place: string;
  temp: number;
  feels: number;
  kind: WeatherKind;
  night: boolean;
  /** Current precipitation, mm. */
  precip: number;
  hourly: HourForecast[];
  daily: DayForecast[];
  /** Minutes until rain starts, or null. */
  rainIn: number | null;
  unit: WeatherUnit;
  updatedAt: number;
};

/** `weatherKind`: the WMO weather code's kind. */
export function weatherKind(code: number): WeatherKind {
  if (code === 0) return "clear";
  if (code === 1 || code === 2 || code < 0) return "partly";
  if (code === 3) return "cloudy";
  if (code === 45 || code === 48) return "fog";
  if (code >= 51 && code <= 57) return "drizzle";
  if ((code >= 61 && code <= 67) || (code >= 80 && code <= 82)) return "rain";
  if ((code >= 71 && code <= 77) || code === 85 || code === 86) return "snow";
  if (code >= 95) return "thunder";
  return "cloudy";
}

export function weatherLabel(kind: WeatherKind, night: boolean): string {
  switch (kind) {
    case "clear":
      return night ? localized("Clear", "Açık") : localized("Sunny", "Güneşli");
    case "partly":
      return localized("Partly cloudy", "Parçalı bulutlu");
    case "cloudy":
      return localized("Cloudy", "Bulutlu");
    case "fog":
      return localized("Foggy", "Sisli");
    case "drizzle":
      return localized("Drizzle", "Çisenti");
    case "rain":
      return localized("Rain", "Yağmurlu");
    case "snow":
      return localized("Snow", "Karlı");
    case "thunder":
      return localized("Thunderstorm", "Fırtınalı");
  }
}

export const formatTemp = (t: number) => `${Math.round(t)}°`;

/**
 * Minutes until rain: the first quarter hour with 0.2 mm or more, while it is not raining now
 * (below 0.1 mm): 5, 15, 30 or 45; otherwise null.
 */
export function rainIn(currentPrecip: number, quarters: readonly number[]): number | null {
  if (!(currentPrecip < 0.1)) return null;
  const i = quarters.findIndex((p) => p >= 0.2);
  return i < 0 ? null : Math.max(5, i * 15);
}

/** The hour of a location-local "YYYY-MM-DDTHH:MM" text with a two-digit hour in the page locale. */
export function hourLabel(time: string): string {
  const m = /T(\d{2}):/.exec(time);
  const hour = m ? Number(m[1]) : NaN;
  if (!(hour >= 0 && hour <= 23)) return "";
  // Formatted in UTC so that no change of the machine's own clock shifts the location's hour.
  return new Intl.DateTimeFormat(uiLocale(), { hour: "2-digit", timeZone: "UTC" }).format(Date.UTC(2000, 0, 1, hour));
}

/** "Today" for the first day, else the short weekday of the date at 12:00 local time. */
export function dayLabel(date: string, index: number): string {
  if (index === 0) return localized("Today", "Bugün");
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!m) return "";
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12).toLocaleDateString(uiLocale(), { weekday: "short" });
}

const HOURS = 12;
const DAYS_LIMIT = 16;
const QUARTERS = 4;
const TIME_TEXT_LIMIT = 40;

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const array = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const percent = (v: unknown) => (num(v) ? Math.min(100, Math.max(0, v)) : 0);
const text = (v: unknown): v is string => typeof v === "string" && v.length <= TIME_TEXT_LIMIT;

export class ReplyError extends Error {}

/**
 * `buildReport`: the report from a forecast reply. The current reading must be there; hours and
 * days are taken while their entries are whole (a broken entry ends the list there).
 */
export function buildReport(reply: unknown, place: string, unit: WeatherUnit, now: number): WeatherReport {
  if (!isPlainObject(reply) || !isPlainObject(reply.current)) throw new ReplyError("forecast reply without current weather");
  const c = reply.current;
  if (!num(c.temperature_2m) || !num(c.weather_code)) throw new ReplyError("forecast reply with unreadable current weather");
  const temp = c.temperature_2m;
  const precip = num(c.precipitation) ? c.precipitation : 0;

  const hourly: HourForecast[] = [];
  const h = isPlainObject(reply.hourly) ? reply.hourly : {};
  const [hTime, hTemp, hCode, hDay, hPop] = [h.time, h.temperature_2m, h.weather_code, h.is_day, h.precipitation_probability].map(array);
  for (let i = 1; i <= HOURS && i < hTime.length; i++) {
    const time = hTime[i];
    const t = hTemp[i];
    const code = hCode[i];
    if (!text(time) || !num(t) || !num(code)) break;
    hourly.push({ time, temp: t, kind: weatherKind(code), night: hDay[i] === 0, pop: percent(hPop[i]) });
  }

  const daily: DayForecast[] = [];
  const d = isPlainObject(reply.daily) ? reply.daily : {};
  const [dTime, dMax, dMin, dCode, dPop] = [d.time, d.temperature_2m_max, d.temperature_2m_min, d.weather_code, d.precipitation_probability_max].map(array);
  for (let i = 0; i < dTime.length && i < DAYS_LIMIT; i++) {
    const date = dTime[i];
    const max = dMax[i];
    const min = dMin[i];
    const code = dCode[i];
    if (!text(date) || !num(max) || !num(min) || !num(code)) break;
    daily.push({ date, max, min, kind: weatherKind(code), pop: percent(dPop[i]) });
  }

  const minutely = isPlainObject(reply.minutely_15) ? reply.minutely_15 : {};
  const quarters = array(minutely.precipitation)
    .slice(0, QUARTERS)
    .map((p) => (num(p) ? p : 0));

  return {
    place,
    temp,
    feels: num(c.apparent_temperature) ? c.apparent_temperature : temp,
    kind: weatherKind(c.weather_code),
    night: c.is_day === 0,
    precip,
    hourly,
    daily,
    rainIn: rainIn(precip, quarters),
    unit,
    updatedAt: now,
  };
}
