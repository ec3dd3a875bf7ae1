import { AnimatePresence, m } from "framer-motion";
import { useLayoutEffect, useRef, useState } from "react";
import { sharedPhaseDelay } from "../theme/format";
import { ArtThumb } from "./art_thumb";
import type { CurrentLyric } from "./lrc";
import type { MediaInfo } from "./model";
import { COMPACT_CHROME, textWidth } from "./sizing";
import "./media.css";

const REST = "scaleY(0.2)";

/** Four bars in the accent colour, looping while playing and resting low while paused. */
export function EqualizerBars({ playing, color }: { playing: boolean; color: string }) {
  const [delay] = useState(() => sharedPhaseDelay());
  const [looping, setLooping] = useState(playing);
  const bars = useRef<(HTMLSpanElement | null)[]>([]);
  // A transition cannot start from a value a CSS animation produced, so the move down to rest is
  // played from each bar's current height before its loop is removed.
  useLayoutEffect(() => {
    if (playing === looping) return;
    if (!playing) {
      for (const bar of bars.current) {
        if (!bar || typeof bar.animate !== "function") continue;
        const from = getComputedStyle(bar).transform;
        bar.animate([{ transform: from === "none" ? REST : from }, { transform: REST }], { duration: 300, easing: "ease" });
      }
    }
    setLooping(playing);
  }, [playing, looping]);
  return (
    <div className={looping ? "eq playing" : "eq"} aria-hidden="true">
      {[0, 1, 2, 3].map((i) => (
        <span
          key={i}
          ref={(el) => {
            bars.current[i] = el;
          }}
          className={`eq-bar eq-bar-${i}`}
          style={{ background: color, animationDelay: delay }}
        />
      ))}
    </div>
  );
}

const lineEase = [0.32, 0.72, 0, 1] as const;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Seconds a too-long line takes to slide by: most of its time on screen, within limits. */
export function slideSeconds(lineDurationMs: number): number {
  return clamp((lineDurationMs / 1000) * 0.8 - 0.6, 1.2, 10);
}

/** The current lyric line in the bar: each new line rises in, and a too-long one slides. */
export function LyricTicker({ line, width }: { line: CurrentLyric; width: number }) {
  const space = width - COMPACT_CHROME;
  const overflow = Math.max(0, textWidth(line.text, 13.5) - space);
  const over = overflow > 0;
  return (
    <div className={over ? "lyric-ticker overflowing" : "lyric-ticker"}>
      <AnimatePresence initial={false}>
        <m.div
          key={line.index}
          className={over ? "lyric-ticker-line overflowing" : "lyric-ticker-line"}
          initial={{ y: 14, opacity: 0, filter: "blur(4px)" }}
          animate={{ y: 0, opacity: 1, filter: "blur(0px)", transitionEnd: { filter: "none" } }}
          exit={{ y: -14, opacity: 0, filter: "blur(4px)" }}
          transition={{ duration: 0.32, ease: lineEase }}
        >
          <m.span
            className="lyric-ticker-text"
            initial={{ x: 0 }}
            animate={{ x: over ? -(overflow + 12) : 0 }}
            transition={over ? { delay: 0.6, duration: slideSeconds(line.durationMs), ease: "linear" } : { duration: 0 }}
          >
            {line.text}
          </m.span>
        </m.div>
      </AnimatePresence>
    </div>
  );
}

export type MediaCompactProps = {
  info: MediaInfo;
  artUrl: string | null;
  accent: string;
  hovered: boolean;
  /** The current lyric line when the bar shows lyrics. */
  lyricLine: CurrentLyric | null;
  width: number;
};

/** The media bar view: art, then the lyric line or the title (and the artist while hovered), then the equaliser. */
export function MediaCompact({ info, artUrl, accent, hovered, lyricLine, width }: MediaCompactProps) {
  return (
    <div className="media-compact">
      <ArtThumb url={artUrl} size={24} radius={7} />
      {lyricLine ? (
        <LyricTicker line={lyricLine} width={width} />
      ) : (
        <div className="media-compact-text">
          <span className="media-compact-title">{info.title}</span>
          {hovered && <span className="media-compact-artist">{` · ${info.artist}`}</span>}
        </div>
      )}
      <EqualizerBars playing={info.playing} color={accent} />
    </div>
  );
}
