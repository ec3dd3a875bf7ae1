import { localized } from "../lang";
import type { ActivitySources } from "../activities/activity";
import { MusicIcon, NextIcon, PauseIcon, PlayIcon } from "../theme/icons";
import type { CurrentLyric } from "./lrc";
import type { LyricsResult } from "./lyrics_api";
import { MediaCompact } from "./media_compact";
import { MediaDetail } from "./media_detail";
import type { MediaStore } from "./media_store";
import { mediaCompactWidth } from "./sizing";
import "./media.css";

export type MediaActivityInput = {
  store: MediaStore;
  hovered: boolean;
  lyrics: LyricsResult;
  lyricsShown: boolean;
  toggleLyrics(): void;
  offset: number;
  setOffset(ms: number): void;
  /** The bar's lyric line: only while lyrics are on, found, and the panel is closed. */
  lyricLine: CurrentLyric | null;
};

/** The media activity's source: present while something plays, with its bar width and views. */
export function mediaSource(input: MediaActivityInput): ActivitySources["media"] {
  const { store, hovered, lyricLine } = input;
  const info = store.info;
  if (!info) return null;
  const width = mediaCompactWidth({ title: info.title, artist: info.artist, hovered, lyricLine: lyricLine?.text ?? null });
  return {
    trackKey: info.key,
    compactWidth: width,
    views: () => ({
      compact: (
        <MediaCompact info={info} artUrl={store.artUrl} accent={store.accent} hovered={hovered} lyricLine={lyricLine} width={width} />
      ),
      detail: (
        <MediaDetail
          store={store}
          info={info}
          lyrics={input.lyrics}
          lyricsShown={input.lyricsShown}
          toggleLyrics={input.toggleLyrics}
          offset={input.offset}
          setOffset={input.setOffset}
        />
      ),
      row: {
        icon: store.artUrl ? <img className="media-row-art" src={store.artUrl} alt="" draggable={false} /> : <MusicIcon size={16} />,
        title: info.title,
        subtitle: info.artist,
        controls: (
          <>
            <button
              type="button"
              className="btn media-row-btn"
              aria-label={info.playing ? localized("Pause", "Duraklat") : localized("Play", "Oynat")}
              data-action="toggle"
              onClick={() => store.control("toggle")}
            >
              {info.playing ? <PauseIcon size={13} /> : <PlayIcon size={13} />}
            </button>
            <button
              type="button"
              className="btn media-row-btn"
              aria-label={localized("Next", "Sonraki")}
              data-action="next"
              onClick={() => store.control("next")}
            >
              <NextIcon size={13} />
            </button>
          </>
        ),
      },
      bubble: store.artUrl ? <img className="media-bubble-art" src={store.artUrl} alt="" draggable={false} /> : <MusicIcon size={16} />,
    }),
  };
}
