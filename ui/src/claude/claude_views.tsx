import { m } from "framer-motion";
import type { ClaudeStatus } from "../activities/activity";
import { localized } from "../lang";
import { formatElapsed } from "../limits/format";
import { BrandGlyph } from "../theme/brand_glyph";
import { usePhaseDelay } from "../theme/phase";
import type { ClaudeSession } from "./session";
import "./claude.css";

/** `claudeStatusStyle`: each status's colour and text. */
export function claudeStatusStyle(status: ClaudeStatus): { colour: string; text: string } {
  switch (status) {
    case "working":
      return { colour: "#D97757", text: localized("Claude is working", "Claude çalışıyor") };
    case "waiting":
      return { colour: "var(--orange)", text: localized("Needs approval", "Onay bekliyor") };
    case "done":
      return { colour: "var(--green)", text: localized("Done", "Bitti") };
  }
}

/** A green check drawn from nothing for done; otherwise the Claude glyph, turning while working. */
export function ClaudeStatusIcon({ status, size }: { status: ClaudeStatus; size: number }) {
  if (status === "done") {
    return (
      <svg className="claude-check" viewBox="0 0 24 24" width={size} height={size} fill="none" aria-label={localized("Done", "Bitti")}>
        <m.path
          d="M5 12.5l4.5 4.5L19 7.5"
          stroke="var(--green)"
          strokeWidth={3}
          strokeLinecap="round"
          strokeLinejoin="round"
          initial={{ pathLength: 0 }}
          animate={{ pathLength: 1 }}
          transition={{ duration: 0.45, ease: "easeOut" }}
        />
      </svg>
    );
  }
  return <BrandGlyph brand="claude" size={size} color={claudeStatusStyle(status).colour} spinning={status === "working"} />;
}

/** The status text: shimmering while working, else in the status colour. */
function StatusText({ status, className }: { status: ClaudeStatus; className: string }) {
  const delay = usePhaseDelay();
  const style = claudeStatusStyle(status);
  if (status === "working") {
    return (
      <div className={`${className} shimmer`} style={{ animationDelay: delay }}>
        {style.text}
      </div>
    );
  }
  return (
    <div className={className} style={{ color: style.colour }}>
      {style.text}
    </div>
  );
}

type SessionViewProps = { session: ClaudeSession; now: number };

const elapsed = (s: ClaudeSession, now: number) => formatElapsed(now - s.since);

export function ClaudeCompact({ session, now }: SessionViewProps) {
  return (
    <div className="claude-compact compact-row row">
      <ClaudeStatusIcon status={session.status} size={18} />
      <StatusText status={session.status} className="claude-compact-status compact-row-title" />
      <div className="claude-compact-side tabular">{session.status === "working" ? elapsed(session, now) : session.project}</div>
    </div>
  );
}

export function ClaudeDetail({ session, now }: SessionViewProps) {
  return (
    <div className="claude-detail">
      <div className="claude-detail-head row">
        <div className="claude-tile claude-detail-tile">
          <ClaudeStatusIcon status={session.status} size={24} />
        </div>
        <div className="claude-detail-text">
          <div className="claude-detail-project">{`CLAUDE CODE · ${session.project}`}</div>
          <StatusText status={session.status} className="claude-detail-status" />
        </div>
        {session.status === "working" && <div className="claude-detail-elapsed tabular">{elapsed(session, now)}</div>}
      </div>
      {session.message && <div className="claude-message">{session.message}</div>}
    </div>
  );
}

/** The AI tab's row for the shown session. */
export function ClaudeSessionRow({ session, now }: SessionViewProps) {
  const style = claudeStatusStyle(session.status);
  return (
    <div className="claude-session-row row">
      <div className="claude-tile claude-row-tile">
        <ClaudeStatusIcon status={session.status} size={17} />
      </div>
      <div className="claude-row-text">
        <div className="claude-row-project">{session.project}</div>
        <div className="claude-row-status" style={{ color: style.colour }}>
          {style.text}
        </div>
      </div>
      {session.status === "working" && <div className="claude-row-elapsed tabular">{elapsed(session, now)}</div>}
    </div>
  );
}
