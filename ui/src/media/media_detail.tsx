import { m } from "framer-motion";
import type { KeyboardEvent, MouseEvent } from "react";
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

/** Where a key on the seek slider seeks to (a step of 5 s), or null for another key or while the
 * duration is unknown. */
export function seekKeyTarget(key: string, positionMs: number, durationMs: number): number | null {
  if (!(durationMs > 0)) return null;
  const clamp = (ms: number) => Math.min(durationMs, Math.max(0, ms));
  switch (key) {
    case "ArrowLeft":
    case "ArrowDown":
      return clamp(positionMs - SEEK_STEP_MS);
    case "ArrowRight":
    case "ArrowUp":
      return clamp(positionMs + SEEK_STEP_MS);
    case "Home":
      return 0;
    case "End":
      return durationMs;
    default:
      return null;
  }
}

const SEEK_STEP_MS = 5000;

function SeekBar({ info, position, accent, seek }: { info: MediaInfo; position: number; accent: string; seek(ms: number): void }) {
  const duration = info.durationMs;
  const fill = duration > 0 ? Math.min(1, position / duration) : 0;
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const target = seekTarget(e.clientX, e.currentTarget.getBoundingClientRect(), duration);
    if (target != null) seek(target);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const target = seekKeyTarget(e.key, position, duration);
    if (target == null) return;
    e.preventDefault();
    seek(target);
  };
  const known = duration > 0;
  return (
    <div className="seek">
      <div
        className="seek-hit"
        role="slider"
        tabIndex={known ? 0 : -1}
        aria-label={localized("Position", "Konum")}
        aria-valuemin={0}
        aria-valuemax={known ? Math.round(duration / 1000) : 0}
        aria-valuenow={known ? Math.round(Math.min(position, duration) / 1000) : 0}
        aria-valuetext={known ? `${formatClock(position)} / ${formatClock(duration)}` : undefined}
        aria-disabled={!known}
        onClick={onClick}
        onKeyDown={onKeyDown}
        data-testid="seek-bar"
      >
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
          aria-label={lyricsButtonTitle(lyrics, lyricsShown)}
          aria-pressed={showing}
          style={{ color: iconColour, background: showing ? accent : undefined }}
          onClick={toggleLyrics}
        >
          <LyricsIcon size={17} />
        </button>
      </div>
      {showing && (
        <m.div initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={{ duration: 0.3 }}>
          <LyricsView lines={lyrics.lines} index={currentLyricLine(lyrics.lines, position, offset).index} accent={accent} />
          <LyricOffsetChips offset={offset} setOffset={setOffset} />
        </m.div>
      )}
      <SeekBar info={info} position={position} accent={accent} seek={(ms) => store.control("seek", ms)} />
      <div className="transport">
        <button
          type="button"
          className="btn transport-side"
          aria-label={localized("Previous", "Önceki")}
          data-action="previous"
          onClick={() => store.control("previous")}
        >
          <PreviousIcon size={22} />
        </button>
        <button
          type="button"
          className="btn transport-main"
          aria-label={info.playing ? localized("Pause", "Duraklat") : localized("Play", "Oynat")}
          data-action="toggle"
          style={{ background: withAlpha(accent, 0.18), color: accent }}
          onClick={() => store.control("toggle")}
        >
          {info.playing ? <PauseIcon size={24} /> : <PlayIcon size={24} />}
        </button>
        <button
          type="button"
          className="btn transport-side"
          aria-label={localized("Next", "Sonraki")}
          data-action="next"
          onClick={() => store.control("next")}
        >
          <NextIcon size={22} />
        </button>
      </div>
    </div>
  );
}
