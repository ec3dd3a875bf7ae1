import { currentLanguage } from "../lang";
import { getJson, type Fetcher } from "../net/get_json";
import { isPlainObject } from "../settings/model";
import { buildReport, ReplyError, type WeatherReport, type WeatherUnit } from "./weather_model";

// The three outside services of the weather feature. Their addresses are fixed here, at build
// time; tests pass their own.

export const FORECAST_API = "https://api.open-meteo.com";
export const GEOCODING_API = "https://geocoding-api.open-meteo.com";
export const IP_GEO_API = "https://get.geojs.io";

export type WeatherApiOptions = {
  fetch?: Fetcher;
  forecastBase?: string;
  geocodingBase?: string;
  ipBase?: string;
  timeoutMs?: number;
};

export type Coordinates = { lat: number; lon: number };
export type IpPlace = Coordinates & { name: string };
export type CityResult = { name: string; detail: string; lat: number; lon: number };

const NAME_LIMIT = 200;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const validCoords = (lat: number, lon: number) => Math.abs(lat) <= 90 && Math.abs(lon) <= 180;
const shortText = (v: unknown) => (typeof v === "string" && v.length <= NAME_LIMIT ? v : "");

export function buildForecastUrl(coords: Coordinates, unit: WeatherUnit, base: string = FORECAST_API): string {
  const q = new URLSearchParams({
    latitude: String(coords.lat),
    longitude: String(coords.lon),
    current: "temperature_2m,apparent_temperature,weather_code,is_day,precipitation",
    hourly: "temperature_2m,weather_code,precipitation_probability,is_day",
    daily: "weather_code,temperature_2m_max,temperature_2m_min,precipitation_probability_max",
    minutely_15: "precipitation",
    timezone: "auto",
    forecast_days: "5",
    forecast_hours: "13",
    forecast_minutely_15: "4",
    temperature_unit: unit === "f" ? "fahrenheit" : "celsius",
  });
  return `${base}/v1/forecast?${q}`;
}

/** `fetchForecast`: the forecast reply for the coordinates; a failed status fails "open-meteo N". */
export async function fetchForecast(coords: Coordinates, unit: WeatherUnit, options: WeatherApiOptions = {}): Promise<unknown> {
  const reply = await getJson(buildForecastUrl(coords, unit, options.forecastBase), options);
  if (!reply.ok) throw new Error(`open-meteo ${reply.status}`);
  return reply.body;
}

/** The place of an IP-geolocation reply: coordinates as numbers (they come as text), a name. */
export function ipPlaceFrom(body: unknown): IpPlace {
  if (!isPlainObject(body)) throw new ReplyError("location reply is not an object");
  const number = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? Number(v) : finite(v) ? v : NaN);
  const lat = number(body.latitude);
  const lon = number(body.longitude);
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || !validCoords(lat, lon)) throw new ReplyError("location reply without coordinates");
  return { lat, lon, name: shortText(body.city) || shortText(body.region) || "" };
}

/**
 * `ipLocation`: a successful lookup is shared by every later caller for the page's lifetime; a
 * failed one is forgotten so that the next call asks again.
 */
export class IpLocator {
  private pending: Promise<IpPlace> | null = null;

  constructor(private readonly options: WeatherApiOptions = {}) {}

  locate(): Promise<IpPlace> {
    if (this.pending) return this.pending;
    const attempt = (async () => {
      const reply = await getJson(`${this.options.ipBase ?? IP_GEO_API}/v1/ip/geo.json`, this.options);
      if (!reply.ok) throw new Error(`ip location ${reply.status}`);
      return ipPlaceFrom(reply.body);
    })();
    this.pending = attempt;
    attempt.catch(() => {
      if (this.pending === attempt) this.pending = null;
    });
    return attempt;
  }
}

let pageLocator: IpLocator | null = null;

/** The page's one locator (the weather store and the settings view share it). */
export function ipLocation(): Promise<IpPlace> {
  pageLocator ??= new IpLocator();
  return pageLocator.locate();
}

/** `locateName`: the name of the IP location (the settings view's hint). */
export async function locateName(locate: () => Promise<IpPlace> = ipLocation): Promise<string> {
  return (await locate()).name;
}

/** The search results of a city-search reply; a missing list means no results. */
export function cityResultsFrom(body: unknown): CityResult[] {
  if (!isPlainObject(body)) throw new ReplyError("city search reply is not an object");
  if (body.results === undefined) return [];
  if (!Array.isArray(body.results)) throw new ReplyError("city search results are not a list");
  const out: CityResult[] = [];
  for (const r of body.results.slice(0, 6)) {
    if (!isPlainObject(r)) continue;
    const name = shortText(r.name);
    if (name === "" || !finite(r.latitude) || !finite(r.longitude) || !validCoords(r.latitude, r.longitude)) continue;
    const detail = [shortText(r.admin1), shortText(r.country)].filter((p) => p !== "").join(", ");
    out.push({ name, detail, lat: r.latitude, lon: r.longitude });
  }
  return out;
}

/** `searchCity`: nothing below two characters; failures reach the caller. */
export async function searchCity(typed: string, options: WeatherApiOptions = {}): Promise<CityResult[]> {
  const name = typed.trim();
  if (name.length < 2) return [];
  const q = new URLSearchParams({ name, count: "6", language: currentLanguage() === "tr" ? "tr" : "en", format: "json" });
  const reply = await getJson(`${options.geocodingBase ?? GEOCODING_API}/v1/search?${q}`, options);
  if (!reply.ok) throw new Error(`city search ${reply.status}`);
  return cityResultsFrom(reply.body);
}

/**
 * A city search that hands each caller only the latest answer: a reply to a search that a newer
 * one has replaced resolves with null, so typing fast never shows an older list last.
 */
export function latestCitySearch(search: (typed: string) => Promise<CityResult[]> = (t) => searchCity(t)) {
  let latest = 0;
  return async (typed: string): Promise<CityResult[] | null> => {
    const mine = ++latest;
    try {
      const results = await search(typed);
      return mine === latest ? results : null;
    } catch (err) {
      if (mine === latest) throw err;
      return null;
    }
  };
}

export type WeatherSettings = {
  city: string;
  lat: number | null;
  lon: number | null;
  unit: WeatherUnit;
};

/**
 * One fetch of the store: the settings' coordinates with their city as the place when both are
 * set, else the IP location and its name.
 */
export async function loadReport(
  settings: WeatherSettings,
  deps: { locate?: () => Promise<IpPlace>; options?: WeatherApiOptions; now?: () => number } = {},
): Promise<WeatherReport> {
  const place: IpPlace =
    settings.lat != null && settings.lon != null
      ? { lat: settings.lat, lon: settings.lon, name: settings.city }
      : await (deps.locate ?? ipLocation)();
  const reply = await fetchForecast(place, settings.unit, deps.options);
  return buildReport(reply, place.name, settings.unit, (deps.now ?? Date.now)());
}
