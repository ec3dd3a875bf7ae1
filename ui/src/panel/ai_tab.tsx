import { ClaudeSessionRow } from "../claude/claude_views";
import type { ClaudeSession } from "../claude/session";
import { localized } from "../lang";
import { LimitsSection } from "../limits/limit_views";
import type { LimitsRecord } from "../limits/limits";

export type AiTabProps = {
  limits: LimitsRecord;
  /** The shown Claude session while `/modules/claude` is on, else none. */
  session: ClaudeSession | null;
  /** `/modules/limits`. */
  showLimits: boolean;
  now: number;
};

/** The AI tab: the usage limits, then the Claude Code session. */
export function AiTab({ limits, session, showLimits, now }: AiTabProps) {
  return (
    <div className="ai-tab">
      {showLimits && <LimitsSection limits={limits} now={now} />}
      <div>
        <div className="section-label">Claude Code</div>
        {session ? (
          <ClaudeSessionRow session={session} now={now} />
        ) : (
          <div className="ai-empty">{localized("No session running.", "Şu an çalışan oturum yok.")}</div>
        )}
      </div>
    </div>
  );
}
