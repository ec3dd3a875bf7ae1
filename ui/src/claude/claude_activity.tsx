import type { ActivitySources } from "../activities/activity";
import { claudeGlyph, claudeRow } from "../activities/kind_rows";
import { formatElapsed } from "../limits/format";
import { ClaudeCompact, ClaudeDetail } from "./claude_views";
import type { ClaudeSession } from "./session";

/** The Claude activity's source: the shown session, with its views. */
export function claudeSource(session: ClaudeSession | null, now: number): ActivitySources["claude"] {
  if (!session) return null;
  return {
    status: session.status,
    views: () => ({
      compact: <ClaudeCompact session={session} now={now} />,
      detail: <ClaudeDetail session={session} now={now} />,
      row: claudeRow({ status: session.status, project: session.project, elapsed: formatElapsed(now - session.since) }),
      bubble: claudeGlyph(session.status),
    }),
  };
}
