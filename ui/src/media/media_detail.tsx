import { motion } from "framer-motion";
import type { MouseEvent } from "react";
import { localized } from "../lang";
import { LyricsIcon, NextIcon, PauseIcon, PlayIcon, PreviousIcon } from "../theme/icons";
import { withAlpha } from "./accent";
import { ArtThumb } from "./art_thumb";
import { currentLyricLine } from "./lrc";
import type { LyricsResult } from "./lyrics_api";
import { LyricOffsetChips, LyricsView } from "./lyrics_view";
import { useMediaClock, type MediaStore } from "./media_store";
import { formatClock, sourceLabel, type MediaInfo } from "./model";
import "./media.css";

/** The lyrics button's tooltip. */
export function lyricsButtonTitle(result: LyricsResult, shown: boolean): string {
  if (result.status === "loading") return localized("Looking for lyrics…", "Sözler aranıyor…");
  if (result.status === "none") return localized("No lyrics found", "Söz bulunamadı");
  return shown ? localized("Hide lyrics", "Sözleri gizle") : localized("Show lyrics", "Sözleri göster");
}

/** Where a click on the seek bar seeks to, or null while the duration is unknown. */
export function seekTarget(clickX: number, bar: { left: number; width: number }, durationMs: number): number | null {
  if (!(durationMs > 0) || !(bar.width > 0)) return null;
  const fraction = Math.min(1, Math.max(0, (clickX - bar.left) / bar.width));
  return fraction * durationMs;
}

function SeekBar({ info, position, accent, seek }: { info: MediaInfo; position: number; accent: string; seek(ms: number): void }) {
  const duration = info.durationMs;
  const fill = duration > 0 ? Math.min(1, position / duration) : 0;
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const target = seekTarget(e.clientX, e.currentTarget.getBoundingClientRect(), duration);
    if (target != null) seek(target);
  };
  return (
    <div className="seek">
      <div className="seek-hit" onClick={onClick} data-testid="seek-bar">
        <div className="seek-track">
          <div className="seek-fill" style={{ width: `${fill * 100}%`, background: accent }} />
        </div>
      </div>
      <div className="seek-times">
        <span>{formatClock(position)}</span>
        <span>{`-${formatClock(Math.max(0, duration - position))}`}</span>
      </div>
    </div>
  );
}

export type MediaDetailProps = {
  store: MediaStore;
  info: MediaInfo;
  lyrics: LyricsResult;
  lyricsShown: boolean;
  toggleLyrics(): void;
  offset: number;
  setOffset(ms: number): void;
};

/** The media detail of the panel: header with the lyrics button, lyrics, seek bar and transport. */
export function MediaDetail({ store, info, lyrics, lyricsShown, toggleLyrics, offset, setOffset }: MediaDetailProps) {
  const showing = lyricsShown && lyrics.status === "synced";
  const position = useMediaClock(store, showing ? 100 : 500);
  const accent = store.accent;
  const available = lyrics.status === "synced";
  const iconColour = showing ? "#000" : available ? "var(--text)" : "var(--text-faint)";
  return (
    <div className="media-detail" onClick={(e) => e.stopPropagation()}>
      <div className="media-header">
        <ArtThumb url={store.artUrl} size={60} radius={14} />
        <div className="media-header-text">
          <div className="media-player" style={{ color: accent }}>
            {sourceLabel(info.source)}
          </div>
          <div className="media-title">{info.title}</div>
          <div className="media-artist">{info.artist}</div>
        </div>
        <button
          type="button"
          className="btn media-lyrics-btn"
          disabled={!available}
          title={lyricsButtonTitle(lyrics, lyricsShown)}
          aria-pressed={showing}
          style={{ color: iconColour, background: showing ? accent : undefined }}
          onClick={toggleLyrics}
        >
          <LyricsIcon size={17} />
        </button>
      </div>
      {showing && (
        <motion.div initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={{ duration: 0.3 }}>
          <LyricsView lines={lyrics.lines} index={currentLyricLine(lyrics.lines, position, offset).index} accent={accent} />
          <LyricOffsetChips offset={offset} setOffset={setOffset} />
        </motion.div>
      )}
      <SeekBar info={info} position={position} accent={accent} seek={(ms) => store.control("seek", ms)} />
      <div className="transport">
        <button type="button" className="btn transport-side" data-action="previous" onClick={() => store.control("previous")}>
          <PreviousIcon size={22} />
        </button>
        <button
          type="button"
          className="btn transport-main"
          data-action="toggle"
          style={{ background: withAlpha(accent, 0.18), color: accent }}
          onClick={() => store.control("toggle")}
        >
          {info.playing ? <PauseIcon size={24} /> : <PlayIcon size={24} />}
        </button>
        <button type="button" className="btn transport-side" data-action="next" onClick={() => store.control("next")}>
          <NextIcon size={22} />
        </button>
      </div>
    </div>
  );
}
