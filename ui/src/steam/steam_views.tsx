import { m } from "framer-motion";
import { useState } from "react";
import { localized } from "../lang";
import { BrandGlyph } from "../theme/brand_glyph";
import { formatPercent, uiLocale } from "../theme/format";
import { ProgressRing } from "../theme/progress_ring";
import { etaText, formatBytes, steamHeaderUrl, steamPhaseLabel, steamProgress, type SteamRecord } from "./model";
import "./steam.css";

export const STEAM_BLUE = "#66c0f4";

/** The download in the bar: glyph, game, then done, the speed while hovered, or the share. */
export function SteamCompact({ record, hovered }: { record: SteamRecord; hovered: boolean }) {
  const progress = steamProgress(record);
  const side = record.done
    ? localized("Done", "Tamamlandı")
    : hovered && record.speedBps > 0
      ? `${formatBytes(record.speedBps)}/s`
      : formatPercent(progress);
  return (
    <div className="row compact-row steam-compact">
      <BrandGlyph brand="steam" size={17} color={record.done ? "var(--green)" : STEAM_BLUE} />
      <span className="steam-compact-name compact-row-title">{record.name}</span>
      <span className={record.done ? "steam-compact-side tabular done" : "steam-compact-side tabular"}>{side}</span>
      {!record.done && <ProgressRing progress={progress} size={18} color={STEAM_BLUE} />}
    </div>
  );
}

/** The store image; hidden when it cannot be loaded, leaving the tile behind it. */
function HeaderImage({ appId }: { appId: number }) {
  const url = steamHeaderUrl(appId);
  const [failed, setFailed] = useState<string | null>(null);
  return (
    <div className="steam-header">
      {url && failed !== url && (
        <img src={url} alt="" draggable={false} onError={() => setFailed(url)} />
      )}
    </div>
  );
}

/** The download at the top of the panel: image, phase, game, sizes, share, bar, speed and time left. */
export function SteamDetail({ record }: { record: SteamRecord }) {
  const progress = steamProgress(record);
  const paused = !record.done && record.phase === "paused";
  const colour = record.done ? "var(--green)" : paused ? "var(--text-dim)" : STEAM_BLUE;
  const speed =
    record.speedBps > 0
      ? `↓ ${formatBytes(record.speedBps)}/s`
      : record.done
        ? localized("Download complete", "İndirme tamamlandı")
        : "—";
  const eta = etaText(record.etaSecs);
  return (
    <div className="steam-detail" data-phase={record.done ? "done" : record.phase}>
      <div className="row steam-detail-head">
        <HeaderImage appId={record.appId} />
        <div className="steam-detail-text">
          <div className="row steam-detail-phase" style={{ color: colour }}>
            <BrandGlyph brand="steam" size={12} color={colour} />
            <span>{steamPhaseLabel(record.done ? "done" : record.phase).toLocaleUpperCase(uiLocale())}</span>
          </div>
          <div className="steam-detail-name">{record.name}</div>
          <div className="steam-detail-sizes tabular">
            {formatBytes(record.downloaded)} / {formatBytes(record.total)}
          </div>
        </div>
        <div className="steam-detail-percent tabular" style={{ color: colour }}>
          {formatPercent(progress)}
        </div>
      </div>
      <div className="steam-bar">
        <m.div
          className="steam-bar-fill"
          style={{ background: colour }}
          initial={false}
          animate={{ width: `${progress * 100}%` }}
          transition={{ duration: 0.6, ease: "easeOut" }}
        />
      </div>
      <div className="row steam-detail-line tabular">
        <span className="steam-speed">{speed}</span>
        {eta && <span className="steam-eta">{eta}</span>}
      </div>
    </div>
  );
}
