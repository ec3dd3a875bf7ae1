import { currentLanguage } from "../lang";

/** The locale of every date and time format of the page. */
export function uiLocale(): string {
  return currentLanguage() === "tr" ? "tr-TR" : "en-US";
}

/** "43%" in English, "%43" in Turkish. */
export function formatPercent(fraction: number): string {
  const n = Math.round(fraction * 100);
  return currentLanguage() === "tr" ? `%${n}` : `${n}%`;
}

/** The time of day with two-digit hour and minute. */
export function formatTime(date: Date): string {
  return date.toLocaleTimeString(uiLocale(), { hour: "2-digit", minute: "2-digit" });
}

/** The short weekday, a comma and a blank, then the day number with the short month name. */
export function formatShortDate(date: Date): string {
  const locale = uiLocale();
  const weekday = date.toLocaleDateString(locale, { weekday: "short" });
  const day = date.toLocaleDateString(locale, { day: "numeric", month: "short" });
  return `${weekday}, ${day}`;
}

/**
 * A negative animation delay equal to the page clock modulo 100 ms, so that every stepped loop
 * changes on the same 100 ms instants however late its element appeared.
 */
export function sharedPhaseDelay(now: number = performance.now()): string {
  return `-${Math.round(now % 100)}ms`;
}
