// Sizes of the media bar view: text widths measured on one shared off-screen canvas.

const FONT_STACK = '"Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif';

let context: CanvasRenderingContext2D | null | undefined;

function measuring(): CanvasRenderingContext2D | null {
  if (context === undefined) {
    try {
      context = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
    } catch {
      context = null;
    }
  }
  return context;
}

/** The width of a text in px; without a canvas an estimate of 0.55 × size per character. */
export function textWidth(text: string, size: number, weight = 600): number {
  const c = measuring();
  if (!c) return [...text].length * size * 0.55;
  c.font = `${weight} ${size}px ${FONT_STACK}`;
  return c.measureText(text).width;
}

/** For tests: measure with this context (or the estimate, for null) from now on. */
export function setMeasuringContext(next: CanvasRenderingContext2D | null | undefined): void {
  context = next;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Room the bar view leaves for its text: art, gaps, padding and the equaliser. */
export const COMPACT_CHROME = 84;

export function mediaCompactWidth(
  input: { title: string; artist: string; hovered: boolean; lyricLine?: string | null },
  measure: typeof textWidth = textWidth,
): number {
  if (input.lyricLine != null) return clamp(COMPACT_CHROME + measure(input.lyricLine, 13.5) + 16, 240, 520);
  const artist = input.hovered ? measure(` · ${input.artist}`, 13, 400) : 0;
  return clamp(COMPACT_CHROME + measure(input.title, 13) + artist + 8, 220, input.hovered ? 460 : 400);
}
