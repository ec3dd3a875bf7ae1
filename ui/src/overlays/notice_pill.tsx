import { m } from "framer-motion";
import type { Notice } from "./notice_queue";
import "./overlays.css";

/** A notice at the head of the queue: its icon popping in, the title over the subtitle. */
export function NoticePill({ notice }: { notice: Notice }) {
  return (
    <div className="notice-pill row">
      <m.span
        className="notice-icon"
        initial={{ scale: 0.4, rotate: -20 }}
        animate={{ scale: 1, rotate: 0 }}
        transition={{ type: "spring", stiffness: 420, damping: 15 }}
      >
        {notice.icon}
      </m.span>
      <span className="notice-text">
        <span className="notice-title" style={notice.accent ? { color: notice.accent } : undefined}>
          {notice.title}
        </span>
        {notice.subtitle && <span className="notice-subtitle">{notice.subtitle}</span>}
      </span>
    </div>
  );
}
