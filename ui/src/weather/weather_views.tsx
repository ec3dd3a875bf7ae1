import type { MouseEvent, ReactNode } from "react";
import { localized } from "../lang";
import { uiLocale } from "../theme/format";
import type { NoticeInput } from "../overlays/notice_queue";
import { dayLabel, formatTemp, hourLabel, weatherLabel, type WeatherKind, type WeatherReport } from "./weather_model";
import "./weather.css";

const CLOUD = "M7.6 18.6h9.3a3.8 3.8 0 0 0 .5-7.56 5.3 5.3 0 0 0-10.2 1.3A3.15 3.15 0 0 0 7.6 18.6Z";
const BOLT = "M12.9 13.2 10.4 17.4h2.3l-1 3.4 3.4-4.7h-2.3l1.3-2.9Z";

function Sun({ small }: { small: boolean }) {
  const [cx, r, r1, r2, w] = small ? [8, 3, 4.6, 6.2, 1.3] : [12, 4.2, 6.4, 8.8, 1.8];
  const rays = Array.from({ length: 8 }, (_, i) => {
    const a = (i * Math.PI) / 4;
    const x1 = cx + r1 * Math.cos(a);
    const y1 = cx + r1 * Math.sin(a);
    return <line key={i} x1={x1} y1={y1} x2={cx + r2 * Math.cos(a)} y2={cx + r2 * Math.sin(a)} />;
  });
  return (
    <g className="wx-spin">
      <circle cx={cx} cy={cx} r={r} fill="#ffd60a" />
      <g stroke="#ffd60a" strokeWidth={w} strokeLinecap="round">
        {rays}
      </g>
    </g>
  );
}

function Moon({ small }: { small: boolean }) {
  return (
    <g transform={small ? "translate(-3 -3) translate(12 12) scale(0.8) translate(-12 -12)" : undefined}>
      <path d="M19 14.6A7.4 7.4 0 1 1 9.4 5a6 6 0 0 0 9.6 9.6Z" fill="#e5e5ea" />
      <path className="wx-twinkle" d="M17.2 3.6l.55 1.25 1.25.55-1.25.55-.55 1.25-.55-1.25-1.25-.55 1.25-.55Z" fill="#e5e5ea" />
    </g>
  );
}

function Cloud({ fill = "#d1d1d6", dy = 0, dx = 0 }: { fill?: string; dy?: number; dx?: number }) {
  return (
    <g transform={dx || dy ? `translate(${dx} ${dy})` : undefined}>
      <path className="wx-drift" d={CLOUD} fill={fill} />
    </g>
  );
}

const delays = ["", " wx-d1", " wx-d2"];

function Drops({ count, dx = 0, end = 20, slow = false }: { count: number; dx?: number; end?: number; slow?: boolean }) {
  return (
    <g stroke="#64d2ff" strokeWidth={1.8} strokeLinecap="round">
      {[8.5, 12.5, 16.5].slice(0, count).map((x, i) => (
        <line key={i} className={`wx-drop${slow ? " wx-slow" : ""}${delays[i]}`} x1={x + dx + 0.8} y1={17} x2={x + dx - 0.4} y2={end} />
      ))}
    </g>
  );
}

function parts(kind: WeatherKind, night: boolean): ReactNode {
  switch (kind) {
    case "clear":
      return night ? <Moon small={false} /> : <Sun small={false} />;
    case "partly":
      return (
        <>
          {night ? <Moon small /> : <Sun small />}
          <Cloud dx={2} dy={2} />
        </>
      );
    case "cloudy":
      return (
        <>
          <g transform="translate(4 -4) translate(12 12) scale(0.75) translate(-12 -12)" opacity={0.55}>
            <path d={CLOUD} fill="#aeaeb2" />
          </g>
          <Cloud />
        </>
      );
    case "fog":
      return (
        <>
          <Cloud fill="#aeaeb2" dy={-4} />
          <g stroke="#d1d1d6" strokeWidth={1.8} strokeLinecap="round">
            <line className="wx-fog" x1={5} y1={17} x2={19} y2={17} />
            <line className="wx-fog wx-d1" x1={5} y1={20.5} x2={19} y2={20.5} />
          </g>
        </>
      );
    case "rain":
      return (
        <>
          <Drops count={3} />
          <Cloud dy={-4} />
        </>
      );
    case "drizzle":
      return (
        <>
          <Drops count={2} dx={1.5} end={18.8} slow />
          <Cloud dy={-4} />
        </>
      );
    case "thunder":
      return (
        <>
          <Drops count={3} />
          <Cloud fill="#8e8e93" dy={-4} />
          <path className="wx-flash" d={BOLT} fill="#ffd60a" />
        </>
      );
    case "snow":
      return (
        <>
          {[8.5, 12.5, 16.5].map((x, i) => (
            <circle key={i} className={`wx-flake${delays[i]}`} cx={x} cy={18} r={1.2} fill="#fff" />
          ))}
          <Cloud dy={-4} />
        </>
      );
  }
}

/** `WeatherIcon`: a small drawing of the kind, moving in stepped loops unless `still`. */
export function WeatherIcon({ kind, night = false, size = 18, still = false }: { kind: WeatherKind; night?: boolean; size?: number; still?: boolean }) {
  return (
    <svg
      className={still ? "wx-icon wx-still" : "wx-icon"}
      viewBox="0 0 24 24"
      width={size}
      height={size}
      overflow="visible"
      data-kind={kind}
      aria-label={weatherLabel(kind, night)}
      role="img"
    >
      {parts(kind, night)}
    </svg>
  );
}

/** `WeatherChip`: the current weather's icon and temperature beside the clock. */
export function WeatherChip({ report }: { report: WeatherReport }) {
  return (
    <span className="wx-chip row tabular" data-testid="weather-chip">
      <WeatherIcon kind={report.kind} night={report.night} size={15} />
      <span>{formatTemp(report.temp)}</span>
    </span>
  );
}

const capitalised = (t: string) => t.charAt(0).toLocaleUpperCase(uiLocale()) + t.slice(1);

const rainText = (m: number) => localized(`Rain in about ${m} min`, `Yaklaşık ${m} dk sonra yağmur`);

/** `WeatherCard`: the Focus tab's weather: now, the next hours and the days. */
export function WeatherCard({ report }: { report: WeatherReport }) {
  const first = report.daily[0];
  const line = [
    report.place,
    `${localized("Feels ", "Hissedilen ")}${formatTemp(report.feels)}`,
    first ? `↑${formatTemp(first.max)} ↓${formatTemp(first.min)}` : "",
  ].filter((p) => p !== "");
  return (
    <div className="wx-card" onClick={(e: MouseEvent) => e.stopPropagation()}>
      <div className="wx-head row">
        <WeatherIcon kind={report.kind} night={report.night} size={40} />
        <div className="wx-now">
          <div className="wx-now-top">
            <span className="wx-temp tabular">{formatTemp(report.temp)}</span>
            <span className="wx-label">{weatherLabel(report.kind, report.night)}</span>
          </div>
          <div className="wx-line">{line.join(" · ")}</div>
        </div>
      </div>
      {report.rainIn != null && (
        <div className="wx-alert row">
          <WeatherIcon kind="rain" size={14} />
          <span>{rainText(report.rainIn)}</span>
        </div>
      )}
      {report.hourly.length > 0 && (
        <div className="wx-hours">
          {report.hourly.map((h, i) => (
            <div key={i} className="wx-hour">
              <span className="wx-hour-label">{hourLabel(h.time)}</span>
              <WeatherIcon kind={h.kind} night={h.night} size={18} still />
              <span className="wx-hour-temp tabular">{formatTemp(h.temp)}</span>
              <span className="wx-pop" style={h.pop >= 20 ? undefined : { visibility: "hidden" }}>
                {Math.round(h.pop)}%
              </span>
            </div>
          ))}
        </div>
      )}
      {report.daily.length > 0 && (
        <div className="wx-days">
          {report.daily.map((d, i) => (
            <div key={i} className="wx-day row">
              <span className="wx-day-label">{capitalised(dayLabel(d.date, i))}</span>
              <WeatherIcon kind={d.kind} size={16} still />
              <span className="wx-day-pop">{d.pop >= 20 ? `${Math.round(d.pop)}%` : ""}</span>
              <span className="wx-day-min tabular">{formatTemp(d.min)}</span>
              <span className="wx-day-max tabular">{formatTemp(d.max)}</span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

/** The Focus tab's weather section, while a report exists. */
export function FocusWeather({ report }: { report: WeatherReport }) {
  return (
    <div>
      <div className="section-label">{localized("Weather", "Hava durumu")}</div>
      <WeatherCard report={report} />
    </div>
  );
}

/** The notice that rain is about to start. */
export function rainNotice(minutes: number, place: string): NoticeInput {
  const subtitle = localized(`In about ${minutes} min`, `Yaklaşık ${minutes} dk sonra`) + (place ? ` · ${place}` : "");
  return {
    icon: <WeatherIcon kind="rain" size={26} />,
    title: localized("Rain is coming", "Yağmur geliyor"),
    subtitle,
    accent: "#64d2ff",
    durationMs: 7000,
  };
}
