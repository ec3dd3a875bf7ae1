import { m } from "framer-motion";
import { useLayoutEffect, useRef, useState } from "react";
import { localized } from "../lang";
import { NOTE, type LyricLine } from "./lrc";
import { OFFSET_STEP_MS } from "./offsets";
import "./media.css";

const CENTRE = 75;
const columnSpring = { type: "spring", stiffness: 240, damping: 32, mass: 1 } as const;

/** How a line looks by its distance from the current one. */
export function lineLook(i: number, current: number): { opacity: number; scale: number } {
  if (i === current) return { opacity: 1, scale: 1 };
  return { opacity: Math.abs(i - current) === 1 ? 0.45 : 0.22, scale: 0.95 };
}

/** The synced lyrics: a column that springs so the current line's centre sits mid-box. */
export function LyricsView({ lines, index, accent }: { lines: readonly LyricLine[]; index: number; accent: string }) {
  const column = useRef<HTMLDivElement>(null);
  // The first measurement places the column at once; later ones spring there.
  const [pos, setPos] = useState({ y: 0, instant: true });
  const placed = useRef(false);
  const target = Math.max(0, index);
  useLayoutEffect(() => {
    const measure = () => {
      const el = column.current?.children[target] as HTMLElement | undefined;
      if (!el) return;
      setPos({ y: CENTRE - (el.offsetTop + el.offsetHeight / 2), instant: !placed.current });
      placed.current = true;
    };
    measure();
    // Line heights change when fonts arrive or the panel's width settles.
    if (typeof ResizeObserver === "undefined" || !column.current) return;
    const observer = new ResizeObserver(measure);
    observer.observe(column.current);
    return () => observer.disconnect();
  }, [target, lines]);
  return (
    <div className="lyrics-view">
      <m.div ref={column} initial={false} animate={{ y: pos.y }} transition={pos.instant ? { duration: 0 } : columnSpring}>
        {lines.map((line, i) => {
          const look = lineLook(i, index);
          return (
            <div
              key={i}
              className="lyrics-line"
              data-current={i === index || undefined}
              style={{ opacity: look.opacity, transform: `scale(${look.scale})`, color: i === index ? accent : undefined }}
            >
              {line.text === "" ? NOTE : line.text}
            </div>
          );
        })}
      </m.div>
    </div>
  );
}

/** The offset as the middle chip shows it: "+0.50 s", "-0.25 sn". */
export function offsetText(offsetMs: number): string {
  const seconds = (offsetMs / 1000).toFixed(2);
  return `${offsetMs > 0 ? "+" : ""}${seconds} ${localized("s", "sn")}`;
}

/** Early, the offset (a reset), Late. A positive offset makes the lyrics follow later. */
export function LyricOffsetChips({ offset, setOffset }: { offset: number; setOffset(ms: number): void }) {
  return (
    <div className="offset-chips">
      <button
        type="button"
        className="btn offset-chip"
        title={localized("Lyrics come before the song", "Sözler şarkıdan önce geliyorsa")}
        onClick={() => setOffset(offset + OFFSET_STEP_MS)}
      >
        {localized("Early", "Erken")}
      </button>
      <button
        type="button"
        className="btn offset-chip middle tabular"
        title={localized("Reset", "Sıfırla")}
        style={{ color: offset !== 0 ? "var(--text)" : "var(--text-faint)" }}
        onClick={() => setOffset(0)}
      >
        {offset === 0 ? localized("In sync", "Senkron") : offsetText(offset)}
      </button>
      <button
        type="button"
        className="btn offset-chip"
        title={localized("Lyrics come after the song", "Sözler şarkıdan sonra geliyorsa")}
        onClick={() => setOffset(offset - OFFSET_STEP_MS)}
      >
        {localized("Late", "Geç")}
      </button>
    </div>
  );
}
