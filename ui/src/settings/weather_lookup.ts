import { currentLanguage } from "../lang";

// The two weather look-ups the settings view offers: the city search and the name of the place
// the connection's IP address points at.

export const CITY_SEARCH_API = "https://geocoding-api.open-meteo.com";
export const IP_LOCATION_API = "https://get.geojs.io";
const LOOKUP_TIMEOUT_MS = 10_000;

export type CityResult = { name: string; detail: string; lat: number; lon: number };
export type IpLocation = { lat: number; lon: number; name: string };

async function getJson(url: string): Promise<unknown> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), LOOKUP_TIMEOUT_MS);
  try {
    const reply = await fetch(url, { signal: abort.signal });
    if (!reply.ok) throw new Error(`lookup ${reply.status}`);
    return await reply.json();
  } finally {
    clearTimeout(timer);
  }
}

const toNumber = (v: unknown): number | null => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : null;
};
const text = (v: unknown) => (typeof v === "string" ? v : "");

/** Up to six places for the typed text; none under two characters. Failures reach the caller. */
export async function searchCity(typed: string, base = CITY_SEARCH_API): Promise<CityResult[]> {
  const name = typed.trim();
  if (name.length < 2) return [];
  const query = new URLSearchParams({ name, count: "6", language: currentLanguage() === "tr" ? "tr" : "en", format: "json" });
  const reply = await getJson(`${base}/v1/search?${query}`);
  const results = reply && typeof reply === "object" ? (reply as { results?: unknown }).results : undefined;
  if (!Array.isArray(results)) return [];
  const out: CityResult[] = [];
  for (const r of results.slice(0, 6)) {
    if (!r || typeof r !== "object") continue;
    const o = r as Record<string, unknown>;
    const lat = toNumber(o.latitude);
    const lon = toNumber(o.longitude);
    if (lat === null || lon === null) continue;
    out.push({ name: text(o.name), detail: [text(o.admin1), text(o.country)].filter((p) => p !== "").join(", "), lat, lon });
  }
  return out;
}

let located: IpLocation | null = null;

/** The IP location; a success is kept for the page's lifetime, a failure is not. */
export async function ipLocation(base = IP_LOCATION_API): Promise<IpLocation> {
  if (located) return located;
  const reply = await getJson(`${base}/v1/ip/geo.json`);
  const o = reply && typeof reply === "object" ? (reply as Record<string, unknown>) : {};
  const lat = toNumber(o.latitude);
  const lon = toNumber(o.longitude);
  if (lat === null || lon === null) throw new Error("no location");
  located = { lat, lon, name: text(o.city) || text(o.region) };
  return located;
}

/** The IP location's name. */
export async function locateName(): Promise<string> {
  return (await ipLocation()).name;
}
