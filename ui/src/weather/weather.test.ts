import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../lang";
import { getJson, jsonDepthWithin, type FetchReply, type Fetcher } from "../net/get_json";
import {
  buildForecastUrl,
  cityResultsFrom,
  fetchForecast,
  IpLocator,
  ipPlaceFrom,
  latestCitySearch,
  loadReport,
  searchCity,
} from "./weather_api";
import { buildReport, dayLabel, hourLabel, rainIn, weatherKind, weatherLabel, type WeatherReport } from "./weather_model";
import FORECAST from "../test/fixtures/forecast.json";
import { RETRY_AFTER_FAILURE_MS, REFRESH_AFTER_SUCCESS_MS, rainNoticeDue, startWeatherCycle } from "./weather_store";

afterEach(() => {
  setLanguage("en");
  vi.useRealTimers();
});

function nested(depth: number): string {
  return "[".repeat(depth) + "]".repeat(depth);
}

/** A fetch that answers each URL from a table of (status, text), recording what was asked. */
function fakeFetch(answer: (url: string) => { status: number; text: string } | Error): Fetcher & { asked: string[] } {
  const asked: string[] = [];
  const f = (async (url: string) => {
    asked.push(url);
    const a = answer(url);
    if (a instanceof Error) throw a;
    const reply: FetchReply = { ok: a.status >= 200 && a.status < 300, status: a.status, text: async () => a.text };
    return reply;
  }) as unknown as Fetcher & { asked: string[] };
  f.asked = asked;
  return f;
}

describe("weather kinds and labels", () => {
  it.each([
    [0, false, "clear", "Sunny", "Güneşli"],
    [0, true, "clear", "Clear", "Açık"],
    [1, false, "partly", "Partly cloudy", "Parçalı bulutlu"],
    [2, false, "partly", "Partly cloudy", "Parçalı bulutlu"],
    [-1, false, "partly", "Partly cloudy", "Parçalı bulutlu"],
    [3, false, "cloudy", "Cloudy", "Bulutlu"],
    [4, false, "cloudy", "Cloudy", "Bulutlu"],
    [48, false, "fog", "Foggy", "Sisli"],
    [55, false, "drizzle", "Drizzle", "Çisenti"],
    [63, false, "rain", "Rain", "Yağmurlu"],
    [81, false, "rain", "Rain", "Yağmurlu"],
    [75, false, "snow", "Snow", "Karlı"],
    [86, false, "snow", "Snow", "Karlı"],
    [90, false, "cloudy", "Cloudy", "Bulutlu"],
    [99, false, "thunder", "Thunderstorm", "Fırtınalı"],
  ])("code %d (night %s) is %s", (code, night, kind, en, tr) => {
    expect(weatherKind(code)).toBe(kind);
    expect(weatherLabel(weatherKind(code), night)).toBe(en);
    setLanguage("tr");
    expect(weatherLabel(weatherKind(code), night)).toBe(tr);
  });
});

describe("rainIn", () => {
  it.each([
    [0, [0, 0.1, 0.3, 0.5], 30],
    [0, [0.2, 0, 0, 0], 5],
    [0, [0, 0.25, 0, 0], 15],
    [0, [0, 0, 0, 0.2], 45],
    [0.1, [0.5, 0.5, 0.5, 0.5], null],
    [0, [0, 0.1, 0.19, 0], null],
    [0, [], null],
  ])("now %d and %j give %s", (now, quarters, minutes) => expect(rainIn(now, quarters)).toBe(minutes));
});

describe("hour and day labels", () => {
  it("reads the hour from the location's own text, in both locales", () => {
    expect(hourLabel("2026-03-10T14:00")).toBe("02 PM");
    expect(hourLabel("2026-03-29T03:00")).toBe("03 AM");
    expect(hourLabel("garbage")).toBe("");
    setLanguage("tr");
    expect(hourLabel("2026-03-10T14:00")).toBe("14");
  });

  it("calls the first day today and the others by their short weekday", () => {
    expect(dayLabel("2026-03-10", 0)).toBe("Today");
    expect(dayLabel("2026-03-11", 1)).toBe("Wed");
    setLanguage("tr");
    expect(dayLabel("2026-03-10", 0)).toBe("Bugün");
    expect(dayLabel("2026-03-11", 1)).toBe("Çar");
  });
});

describe("the forecast request and its reply", () => {
  it("asks with the query fields and the unit", () => {
    const url = new URL(buildForecastUrl({ lat: 41.01, lon: -28.9 }, "f", "http://fixture"));
    expect(url.origin + url.pathname).toBe("http://fixture/v1/forecast");
    expect(Object.fromEntries(url.searchParams)).toEqual({
      latitude: "41.01",
      longitude: "-28.9",
      current: "temperature_2m,apparent_temperature,weather_code,is_day,precipitation",
      hourly: "temperature_2m,weather_code,precipitation_probability,is_day",
      daily: "weather_code,temperature_2m_max,temperature_2m_min,precipitation_probability_max",
      minutely_15: "precipitation",
      timezone: "auto",
      forecast_days: "5",
      forecast_hours: "13",
      forecast_minutely_15: "4",
      temperature_unit: "fahrenheit",
    });
    expect(new URL(buildForecastUrl({ lat: 1, lon: 2 }, "c")).searchParams.get("temperature_unit")).toBe("celsius");
  });

  it("builds the report from a recorded reply", () => {
    const r = buildReport(FORECAST, "Istanbul", "c", 123);
    expect({ ...r, hourly: r.hourly.length, daily: r.daily.length }).toEqual({
      place: "Istanbul",
      temp: 14.6,
      feels: 12.2,
      kind: "partly",
      night: false,
      precip: 0,
      hourly: 12,
      daily: 5,
      rainIn: 30,
      unit: "c",
      updatedAt: 123,
    });
    expect(r.hourly[0]).toEqual({ time: "2026-03-10T13:00", temp: 15.1, kind: "partly", night: false, pop: 10 });
    expect(r.hourly[5]).toMatchObject({ kind: "cloudy", night: true, pop: 20 });
    expect(r.daily[3]).toEqual({ date: "2026-03-13", max: 12, min: 5, kind: "thunder", pop: 90 });
  });

  it.each([
    ["no current reading", { ...FORECAST, current: undefined }],
    ["a current reading of the wrong type", { ...FORECAST, current: { ...FORECAST.current, temperature_2m: "14" } }],
    ["an array", [FORECAST]],
    ["null", null],
    ["a number", 7],
  ])("fails on %s", (_name, reply) => expect(() => buildReport(reply, "", "c", 0)).toThrow());

  it("ends the lists at a broken entry and reads missing probabilities and rain as nothing", () => {
    const reply = {
      current: { temperature_2m: 3, weather_code: 71, is_day: 0, precipitation: "lots" },
      hourly: { ...FORECAST.hourly, temperature_2m: [1, 2, 3, null, 5], precipitation_probability: undefined },
      daily: { ...FORECAST.daily, temperature_2m_min: "cold" },
      minutely_15: { precipitation: [0, "x", { a: 1 }, 0.4, 9, 9] },
    };
    const r = buildReport(reply, "", "f", 0);
    expect(r.hourly.map((h) => [h.temp, h.pop])).toEqual([
      [2, 0],
      [3, 0],
    ]);
    expect(r.daily).toEqual([]);
    expect(r).toMatchObject({ feels: 3, precip: 0, night: true, kind: "snow", rainIn: 45 });
  });

  it("fails on a failed status with the service's name and status", async () => {
    const f = fakeFetch(() => ({ status: 503, text: "" }));
    await expect(fetchForecast({ lat: 1, lon: 2 }, "c", { fetch: f })).rejects.toThrow("open-meteo 503");
  });
});

describe("getJson", () => {
  it("refuses replies nested too deeply, too large or not JSON, and ends at the time-out", async () => {
    expect(jsonDepthWithin(nested(32))).toBe(true);
    expect(jsonDepthWithin(nested(33))).toBe(false);
    expect(jsonDepthWithin(`{"a":"${"[".repeat(100)}"}`)).toBe(true);
    expect(jsonDepthWithin(`["\\"[[[[", ${nested(3)}]`, 4)).toBe(true);

    const deep = fakeFetch(() => ({ status: 200, text: nested(100_000) }));
    await expect(getJson("http://x", { fetch: deep })).rejects.toThrow("nested too deeply");
    const big = fakeFetch(() => ({ status: 200, text: `"${"x".repeat(2_000_000)}"` }));
    await expect(getJson("http://x", { fetch: big })).rejects.toThrow("too large");
    const bad = fakeFetch(() => ({ status: 200, text: "" }));
    await expect(getJson("http://x", { fetch: bad })).rejects.toThrow();

    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const hanging: Fetcher = (_url, init) => {
      signal = init.signal;
      return new Promise(() => {});
    };
    const pending = getJson("http://x", { fetch: hanging, timeoutMs: 10_000 });
    const caught = pending.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await caught).toBe("request timed out");
    expect(signal?.aborted).toBe(true);
  });

  it("reads a streamed body only up to the limit", async () => {
    let pulled = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulled++;
        controller.enqueue(new Uint8Array(64 * 1024).fill(0x20));
      },
    });
    const f: Fetcher = async () => ({ ok: true, status: 200, body, text: async () => "" });
    await expect(getJson("http://x", { fetch: f, limitBytes: 256 * 1024 })).rejects.toThrow("too large");
    expect(pulled).toBeLessThan(10);
  });
});

describe("the IP location", () => {
  it.each([
    [{ latitude: "41.0138", longitude: "28.9497", city: "Istanbul", region: "Istanbul" }, { lat: 41.0138, lon: 28.9497, name: "Istanbul" }],
    [{ latitude: "1.5", longitude: "2", region: "Somewhere" }, { lat: 1.5, lon: 2, name: "Somewhere" }],
    [{ latitude: 1, longitude: 2, city: 5 }, { lat: 1, lon: 2, name: "" }],
  ])("reads %j", (body, place) => expect(ipPlaceFrom(body)).toEqual(place));

  it.each([[{ latitude: "nan", longitude: "2" }], [{ latitude: "", longitude: "" }], [{ latitude: "91", longitude: "0" }], [{}], [null], ["41,29"]])(
    "refuses %j",
    (body) => expect(() => ipPlaceFrom(body)).toThrow(),
  );

  it("is asked once after a success and again after a failure", async () => {
    let fail = true;
    const f = fakeFetch(() => (fail ? new Error("offline") : { status: 200, text: '{"latitude":"1","longitude":"2","city":"A"}' }));
    const locator = new IpLocator({ fetch: f, ipBase: "http://ip" });
    await expect(locator.locate()).rejects.toThrow("offline");
    fail = false;
    expect(await locator.locate()).toEqual({ lat: 1, lon: 2, name: "A" });
    expect(await locator.locate()).toEqual({ lat: 1, lon: 2, name: "A" });
    expect(f.asked).toEqual(["http://ip/v1/ip/geo.json", "http://ip/v1/ip/geo.json"]);
  });
});

describe("the city search", () => {
  it("maps results with their region and country, and asks nothing for under two characters", async () => {
    const body = {
      results: [
        { name: "Paris", admin1: "Île-de-France", country: "France", latitude: 48.85, longitude: 2.35 },
        { name: "Paris", admin1: "", country: "United States", latitude: 33.66, longitude: -95.55 },
        { name: "Broken", latitude: "x", longitude: 1 },
        "junk",
      ],
    };
    const f = fakeFetch(() => ({ status: 200, text: JSON.stringify(body) }));
    setLanguage("tr");
    expect(await searchCity(" p ", { fetch: f })).toEqual([]);
    expect(f.asked).toEqual([]);
    expect(await searchCity(" Paris ", { fetch: f, geocodingBase: "http://geo" })).toEqual([
      { name: "Paris", detail: "Île-de-France, France", lat: 48.85, lon: 2.35 },
      { name: "Paris", detail: "United States", lat: 33.66, lon: -95.55 },
    ]);
    expect(Object.fromEntries(new URL(f.asked[0]).searchParams)).toEqual({ name: "Paris", count: "6", language: "tr", format: "json" });
    expect(cityResultsFrom({})).toEqual([]);
    expect(() => cityResultsFrom({ results: "many" })).toThrow();
  });

  it("hands back only the latest search's answer", async () => {
    const answers = new Map<string, (v: { name: string; detail: string; lat: number; lon: number }[]) => void>();
    const search = latestCitySearch((t) => new Promise((ok) => answers.set(t, ok)));
    const first = search("Par");
    const second = search("Paris");
    answers.get("Paris")!([{ name: "Paris", detail: "", lat: 1, lon: 2 }]);
    answers.get("Par")!([{ name: "Parma", detail: "", lat: 3, lon: 4 }]);
    expect(await second).toHaveLength(1);
    expect(await first).toBeNull();
  });
});

describe("the refresh cycle", () => {
  const report = { temp: 1 } as WeatherReport;

  it("fetches at once, again 15 minutes after a success and 2 minutes after a failure, until ended", async () => {
    vi.useFakeTimers();
    const outcomes = [true, false, true];
    const calls: number[] = [];
    const got: WeatherReport[] = [];
    const warnings: unknown[] = [];
    const end = startWeatherCycle(
      async () => {
        calls.push(Date.now());
        if (!(outcomes.shift() ?? true)) throw new Error("open-meteo 500");
        return report;
      },
      (r) => got.push(r),
      undefined,
      (e) => warnings.push(e),
    );
    const t0 = Date.now();
    await vi.advanceTimersByTimeAsync(0);
    expect(got).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(REFRESH_AFTER_SUCCESS_MS - 1);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(2);
    expect(warnings).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(RETRY_AFTER_FAILURE_MS);
    expect(calls.map((t) => t - t0)).toEqual([0, REFRESH_AFTER_SUCCESS_MS, REFRESH_AFTER_SUCCESS_MS + RETRY_AFTER_FAILURE_MS]);
    expect(got).toHaveLength(2);
    end();
    await vi.advanceTimersByTimeAsync(REFRESH_AFTER_SUCCESS_MS * 3);
    expect(calls).toHaveLength(3);
  });

  it("drops a reply that arrives after its cycle ended", async () => {
    let answer: (r: WeatherReport) => void = () => {};
    const got: WeatherReport[] = [];
    const end = startWeatherCycle(() => new Promise((ok) => (answer = ok)), (r) => got.push(r));
    end();
    answer(report);
    await Promise.resolve();
    expect(got).toEqual([]);
  });

  it("uses the settings' coordinates and city, else the IP location's", async () => {
    const f = fakeFetch(() => ({ status: 200, text: JSON.stringify(FORECAST) }));
    const options = { fetch: f, forecastBase: "http://fc" };
    const chosen = await loadReport({ city: "Ankara", lat: 39.9, lon: 32.8, unit: "c" }, { options, locate: () => Promise.reject(new Error("unused")) });
    expect(chosen.place).toBe("Ankara");
    const located = await loadReport({ city: "Ankara", lat: 39.9, lon: null, unit: "f" }, { options, locate: async () => ({ lat: 1, lon: 2, name: "Here" }) });
    expect(located.place).toBe("Here");
    expect(f.asked.map((u) => new URL(u).searchParams.get("latitude"))).toEqual(["39.9", "1"]);
  });
});

describe("rainNoticeDue", () => {
  const H = 3600_000;
  it.each([
    [0, 10 * H, true],
    [10 * H, 11 * H, false],
    [10 * H, 12 * H - 1, false],
    [10 * H, 12 * H, true],
  ])("last %d, now %d: %s", (stored, now, due) => expect(rainNoticeDue(stored, now)).toBe(due));
});

describe("replies of any shape", () => {
  // A seeded generator, so a failure repeats.
  let seed = 7;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = <T,>(xs: T[]) => xs[Math.floor(rand() * xs.length)];
  const leaf = () => pick<unknown>([0, -1, 1e308, NaN, "", "12", "x".repeat(100), null, true, [], {}, 0.2, 99]);
  function mutate(v: unknown, depth: number): unknown {
    if (rand() < 0.15 || depth > 5) return leaf();
    if (Array.isArray(v)) return rand() < 0.2 ? v.slice(0, Math.floor(rand() * v.length)) : v.map((x) => mutate(x, depth + 1));
    if (v && typeof v === "object") {
      const out: Record<string, unknown> = {};
      for (const [k, x] of Object.entries(v)) if (rand() > 0.1) out[k] = mutate(x, depth + 1);
      return out;
    }
    return rand() < 0.7 ? v : leaf();
  }
  const finiteNumbers = (v: unknown): boolean =>
    typeof v === "number" ? Number.isFinite(v) : Array.isArray(v) ? v.every(finiteNumbers) : v && typeof v === "object" ? Object.values(v).every(finiteNumbers) : true;

  it("give a report of finite numbers or a failure, never anything between", () => {
    let built = 0;
    for (let i = 0; i < 3000; i++) {
      const reply = mutate(FORECAST, 0);
      let report: WeatherReport | null = null;
      try {
        report = buildReport(reply, "", "c", 0);
      } catch (e) {
        expect(e).toBeInstanceOf(Error);
        continue;
      }
      built++;
      expect(finiteNumbers(report)).toBe(true);
      expect(report.hourly.length).toBeLessThanOrEqual(12);
      expect([null, 5, 15, 30, 45]).toContain(report.rainIn);
      for (const h of report.hourly) expect(typeof h.time).toBe("string");
    }
    expect(built).toBeGreaterThan(100);
  });
});
