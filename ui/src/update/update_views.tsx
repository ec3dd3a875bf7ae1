import { m } from "framer-motion";
import { currentLanguage, localized } from "../lang";
import { textWidth } from "../media/sizing";
import { CloseIcon } from "../theme/icons";
import type { ChangelogEntry } from "./update_store";
import "./update.css";

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

function DownloadArrow() {
  return (
    <svg viewBox="0 0 24 24" width={16} height={16} fill="none" stroke="currentColor" strokeWidth={2.4} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M12 4v11" />
      <path d="m7 10.5 5 5 5-5" />
      <path d="M5.5 19.5h13" />
    </svg>
  );
}

function Sparkle() {
  return (
    <svg viewBox="0 0 24 24" width={18} height={18} aria-hidden="true">
      <path d="M12 2.5c.6 4.6 2.9 6.9 7.5 7.5-4.6.6-6.9 2.9-7.5 7.5-.6-4.6-2.9-6.9-7.5-7.5 4.6-.6 6.9-2.9 7.5-7.5Z" fill="#fff" />
    </svg>
  );
}

const readyTitle = (version: string) => localized("Update ready · v", "Güncelleme hazır · v") + version;
const readySub = () => localized("Restart to finish", "Bitirmek için yeniden başlat");
const restartLabel = () => localized("Restart", "Yeniden başlat");

export const UPDATE_READY_WIDTH = 380;

/**
 * The pill's width: 380, or as much wider as its texts need to show whole on one line each in a
 * wide font (the version must never be cut). Beside the texts: 10 pixels of padding, the 30-pixel
 * icon, three 10-pixel gaps, the 30-pixel Later button, the Restart chip (14 pixels of padding
 * each side) and 8 pixels of padding.
 */
export function updateReadyWidth(version: string, measure: typeof textWidth = textWidth): number {
  const text = Math.max(measure(readyTitle(version), 13, 700), measure(readySub(), 11.5, 400));
  const chip = measure(restartLabel(), 12.5, 600) + 28;
  return Math.max(UPDATE_READY_WIDTH, Math.ceil(10 + 30 + 10 + text + 10 + 30 + 10 + chip + 8 + 2));
}

/** "Update ready" with Later and Restart. */
export function UpdateReadyPill({ version, restart, later }: { version: string; restart: () => void; later: () => void }) {
  return (
    <div className="update-ready" onClick={stop}>
      <div className="update-ready-icon">
        <m.span
          style={{ display: "flex" }}
          animate={{ y: [0, 2, 0] }}
          transition={{ duration: 1.4, ease: "easeInOut", repeat: Infinity }}
        >
          <DownloadArrow />
        </m.span>
      </div>
      <div className="update-ready-text">
        <div className="update-ready-title">{readyTitle(version)}</div>
        <div className="update-ready-sub">{readySub()}</div>
      </div>
      <button type="button" className="update-ready-later" title={localized("Later", "Sonra")} onClick={later}>
        <CloseIcon size={12} />
      </button>
      <button type="button" className="update-ready-restart" onClick={restart}>
        {restartLabel()}
      </button>
    </div>
  );
}

/** "What's new": the release notes of the versions since the last one shown. */
export function WhatsNewCard({ entries, close }: { entries: ChangelogEntry[]; close: () => void }) {
  const turkish = currentLanguage() === "tr";
  return (
    <div className="whats-new" onClick={stop}>
      <div className="whats-new-head">
        <m.div
          className="whats-new-tile"
          initial={{ rotate: -20, scale: 0.6 }}
          animate={{ rotate: 0, scale: 1 }}
          transition={{ type: "spring", stiffness: 300, damping: 14 }}
        >
          <Sparkle />
        </m.div>
        <div>
          <div className="whats-new-title">{localized("What's new", "Yenilikler")}</div>
          <div className="whats-new-sub">{"Tavrel v" + (entries[0]?.version ?? "")}</div>
        </div>
      </div>
      <div className="panel-scroll whats-new-scroll">
        {entries.map((entry, ei) => (
          <div key={`${entry.version}-${ei}`} className="whats-new-entry">
            {entries.length > 1 && <div className="whats-new-version">{"v" + entry.version}</div>}
            <div className="whats-new-box">
              {(turkish ? entry.tr : entry.en).map((line, li) => (
                <m.div
                  key={li}
                  className="whats-new-line"
                  initial={{ opacity: 0, x: -8 }}
                  animate={{ opacity: 1, x: 0 }}
                  transition={{ delay: 0.15 + (ei * 4 + li) * 0.07 }}
                >
                  <span className="whats-new-dot" />
                  <span>{line}</span>
                </m.div>
              ))}
            </div>
          </div>
        ))}
      </div>
      <button type="button" className="setup-like-btn" onClick={close}>
        {localized("Got it", "Tamam")}
      </button>
    </div>
  );
}
