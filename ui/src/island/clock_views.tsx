import type { ReactNode } from "react";
import { formatShortDate, formatTime } from "../theme/format";

/** The island at rest: the time and, with a weather report, its chip. */
export function IdleClock({ now, weather }: { now: Date; weather?: ReactNode }) {
  return (
    <div className="idle-clock row tabular">
      <span>{formatTime(now)}</span>
      {weather}
    </div>
  );
}

/** The hovered island: the time, the short date and the weather chip. */
export function PeekClock({ now, weather }: { now: Date; weather?: ReactNode }) {
  return (
    <div className={weather ? "peek-clock row with-weather" : "peek-clock row"}>
      <span className="peek-time tabular">{formatTime(now)}</span>
      <span className="peek-date">{formatShortDate(now)}</span>
      {weather}
    </div>
  );
}
