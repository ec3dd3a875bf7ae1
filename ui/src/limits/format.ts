import { localized } from "../lang";

// Number and time texts of the Claude views, the AI tab and the limit alert.

/** Token counts: "1.3M", "13M", "42K", "999". */
export function formatTokens(n: number): string {
  if (!Number.isFinite(n)) return "0";
  if (n >= 1_000_000) {
    const millions = n / 1_000_000;
    return `${n >= 10_000_000 ? Math.round(millions) : millions.toFixed(1)}M`;
  }
  if (n >= 1000) return `${Math.round(n / 1000)}K`;
  return String(n);
}

const wholeMinutes = (ms: number) => Math.max(0, Math.round((Number.isFinite(ms) ? ms : 0) / 60_000));

/** The time until `at`: "3 days", "2 h 5 min", "42 min". */
export function formatTimeLeft(at: number, now: number): string {
  const m = wholeMinutes(at - now);
  if (m >= 2880) return `${Math.round(m / 1440)}${localized(" days", " gün")}`;
  if (m >= 60) return `${Math.floor(m / 60)}${localized(" h ", " sa ")}${m % 60}${localized(" min", " dk")}`;
  return `${m}${localized(" min", " dk")}`;
}

/** The time since `at`: "just now", "5 min ago", "3 h ago", "2 days ago". */
export function formatAgo(at: number, now: number): string {
  const m = wholeMinutes(now - at);
  if (m < 1) return localized("just now", "şimdi");
  if (m < 60) return `${m}${localized(" min ago", " dk önce")}`;
  if (m < 2880) return `${Math.floor(m / 60)}${localized(" h ago", " sa önce")}`;
  return `${Math.round(m / 1440)}${localized(" days ago", " gün önce")}`;
}

/** A duration as minutes and two-digit seconds, minutes unbounded: "0:07", "75:00". */
export function formatElapsed(ms: number): string {
  const s = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export const CLAUDE_BASE = "var(--claude)";
export const CODEX_BASE = "var(--codex)";

/** Red from 90 %, orange from 70 %, else the source's own colour. */
export function usageColor(fraction: number, base: string): string {
  if (fraction >= 0.9) return "var(--red)";
  if (fraction >= 0.7) return "var(--orange)";
  return base;
}

/** The island's glow for a limit alert. */
export function alertGlow(fraction: number): string {
  if (fraction >= 0.9) return "rgba(255,69,58,0.5)";
  if (fraction >= 0.7) return "rgba(255,159,10,0.45)";
  return "rgba(138,180,255,0.3)";
}
