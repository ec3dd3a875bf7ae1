import { useEffect, useRef, useState } from "react";
import { isSafeImageUrl } from "./model";

// The media view's accent colour, taken from the album art: the mean of its colourful pixels,
// always drawn at the same lightness so it reads on the black island.

export const DEFAULT_ACCENT = "rgb(245,245,247)";
const SAMPLE = 32;

/** The standard conversion; every value in 0..1. */
export function rgbToHsl(r: number, g: number, b: number): [h: number, s: number, l: number] {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return [h / 6, s, l];
}

/**
 * The accent of RGBA pixels (alpha ignored). Each pixel weighs s² × (1 − |l − 0.5| × 1.8), so
 * greys, near-black and near-white count for nothing; art with too little colour gives the
 * default.
 */
export function accentFromPixels(data: ArrayLike<number>): string {
  let r = 0;
  let g = 0;
  let b = 0;
  let total = 0;
  for (let i = 0; i + 2 < data.length; i += 4) {
    const pr = data[i] / 255;
    const pg = data[i + 1] / 255;
    const pb = data[i + 2] / 255;
    const [, s, l] = rgbToHsl(pr, pg, pb);
    const w = s * s * (1 - Math.abs(l - 0.5) * 1.8);
    if (w <= 0) continue;
    r += pr * w;
    g += pg * w;
    b += pb * w;
    total += w;
  }
  if (total < 1) return DEFAULT_ACCENT;
  const [h, s] = rgbToHsl(r / total, g / total, b / total);
  return `hsl(${Math.round(h * 360)}, ${Math.round(Math.min(1, s * 1.15) * 100)}%, 66%)`;
}

/** "hsl(…)" → "hsla(…, a)", "rgb(…)" → "rgba(…,a)"; any other colour unchanged. */
export function withAlpha(color: string, alpha: number): string {
  const close = color.lastIndexOf(")");
  if (close < 0) return color;
  if (color.startsWith("hsl(")) return `hsla(${color.slice(4, close)}, ${alpha}${color.slice(close)}`;
  if (color.startsWith("rgb(")) return `rgba(${color.slice(4, close)},${alpha}${color.slice(close)}`;
  return color;
}

/** The accent of a loaded image, drawn on a 32 x 32 canvas. Throws when the pixels are unreadable. */
export function accentFromImage(image: CanvasImageSource, doc: Document = document): string {
  const canvas = doc.createElement("canvas");
  canvas.width = SAMPLE;
  canvas.height = SAMPLE;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) return DEFAULT_ACCENT;
  context.drawImage(image, 0, 0, SAMPLE, SAMPLE);
  return accentFromPixels(context.getImageData(0, 0, SAMPLE, SAMPLE).data);
}

/** Loads the image behind an address and computes its accent; rejects when it cannot be read. */
export function loadAccent(url: string): Promise<string> {
  return new Promise((resolve, reject) => {
    if (!isSafeImageUrl(url)) {
      reject(new Error("unsupported image address"));
      return;
    }
    const image = new Image();
    // A remote image must allow reading its pixels; the native art is a data URL anyway.
    if (url.startsWith("https:")) image.crossOrigin = "anonymous";
    image.onload = () => {
      try {
        resolve(accentFromImage(image));
      } catch (e) {
        reject(e);
      }
    };
    image.onerror = () => reject(new Error("image did not load"));
    image.src = url;
  });
}

// Recent results by address, so art that comes back (the same track again) costs nothing.
const recent = new Map<string, string>();
const RECENT_LIMIT = 8;

function remember(url: string, accent: string) {
  recent.delete(url);
  recent.set(url, accent);
  if (recent.size > RECENT_LIMIT) recent.delete(recent.keys().next().value as string);
}

/**
 * `artAccent`: the default without art; for new art the previous accent stays until the image
 * has loaded (a failed load keeps it), and a result for art that has since changed is dropped.
 */
export function useArtAccent(url: string | null, load: (url: string) => Promise<string> = loadAccent): string {
  const [accent, setAccent] = useState(DEFAULT_ACCENT);
  const loader = useRef(load);
  loader.current = load;
  useEffect(() => {
    if (url == null) {
      setAccent(DEFAULT_ACCENT);
      return;
    }
    const known = recent.get(url);
    if (known !== undefined) {
      setAccent(known);
      return;
    }
    let current = true;
    loader.current(url).then(
      (value) => {
        remember(url, value);
        if (current) setAccent(value);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [url]);
  return accent;
}

/** For tests: forget the remembered results. */
export function forgetAccents(): void {
  recent.clear();
}
