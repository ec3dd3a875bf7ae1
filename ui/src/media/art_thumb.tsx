import { AnimatePresence, m } from "framer-motion";
import { MusicIcon } from "../theme/icons";
import "./media.css";

export type ArtThumbProps = { url: string | null; size: number; radius: number };

/** The album art cropped to a rounded box; new art fades in over the old, which fades out. */
export function ArtThumb({ url, size, radius }: ArtThumbProps) {
  return (
    <div className="art-thumb" style={{ width: size, height: size, borderRadius: radius }}>
      {url == null && <MusicIcon size={Math.round(size * 0.45)} />}
      <AnimatePresence initial={false}>
        {url != null && (
          <m.img
            key={url}
            src={url}
            alt=""
            draggable={false}
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.3 }}
          />
        )}
      </AnimatePresence>
    </div>
  );
}
