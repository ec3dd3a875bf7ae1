// Synced lyrics in the LRC form: "[mm:ss.xx]text" lines, several stamps per line allowed.

export type LyricLine = { t: number; text: string };

export type CurrentLyric = {
  /** The last line at or before the position, -1 before the first. */
  index: number;
  text: string;
  /** Time to the next line. */
  durationMs: number;
};

/** What a lyric line without words, or the time before the first line, shows. */
export const NOTE = "♪";
const LAST_LINE_MS = 4000;

const STAMP = /\[(\d+):(\d+(?:\.\d+)?)\]/g;
const BRACKETED = /\[[^\]]*\]/g;

/**
 * One entry per time stamp, sorted by time (equal times keep their order). Lines without a
 * stamp (the artist and title tags) are skipped. Times are whole milliseconds.
 */
export function parseLrc(text: string): LyricLine[] {
  const out: LyricLine[] = [];
  for (const line of text.split(/\r?\n/)) {
    const stamps = [...line.matchAll(STAMP)];
    if (!stamps.length) continue;
    const words = line.replace(BRACKETED, "").trim();
    for (const m of stamps) {
      out.push({ t: Math.round((Number(m[1]) * 60 + Number(m[2])) * 1000), text: words });
    }
  }
  // Array.prototype.sort is stable, so equal times keep their order.
  return out.sort((a, b) => a.t - b.t);
}

/** Index of the last line whose time is at or before `at`, -1 when none. */
export function lineIndexAt(lines: readonly LyricLine[], at: number): number {
  let lo = 0;
  let hi = lines.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].t <= at) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

/**
 * The line for a playback position. A positive offset makes the lyrics follow later, so the
 * lines are looked up at the position minus the offset.
 */
export function currentLyricLine(lines: readonly LyricLine[], positionMs: number, offsetMs = 0): CurrentLyric {
  const at = positionMs - offsetMs;
  const index = lineIndexAt(lines, at);
  const line = index >= 0 ? lines[index] : undefined;
  const next = lines[index + 1];
  return {
    index,
    text: line && line.text !== "" ? line.text : NOTE,
    durationMs: next ? next.t - Math.max(line ? line.t : 0, at) : LAST_LINE_MS,
  };
}
