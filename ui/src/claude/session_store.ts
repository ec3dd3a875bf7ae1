import { useEffect, useState } from "react";
import { inShell, subscribe } from "../bridge";
import { claudeSessionReducer, shownSession, type ClaudeSession, type SessionMap } from "./session";

export type ClaudeSessionState = { shown: ClaudeSession | null; now: number };

const TICK_MS = 1000;

/**
 * `ClaudeSessionStore`: follows every "claude-hook" and yields the session to show, with the
 * store's clock (refreshed each second while any session is known, for elapsed times and the
 * visibility windows).
 */
export function useClaudeSessionStore(): ClaudeSessionState {
  const [state, setState] = useState<{ map: SessionMap; now: number }>(() => ({ map: new Map(), now: Date.now() }));

  useEffect(() => {
    if (!inShell()) return;
    const sub = subscribe("claude-hook", (m) => {
      const now = Date.now();
      setState((s) => {
        const map = claudeSessionReducer(s.map, m.payload, now);
        return map === s.map ? s : { map, now };
      });
    });
    return sub.close;
  }, []);

  const tracking = state.map.size > 0;
  useEffect(() => {
    if (!tracking) return;
    const timer = setInterval(() => setState((s) => ({ ...s, now: Date.now() })), TICK_MS);
    return () => clearInterval(timer);
  }, [tracking]);

  return { shown: shownSession(state.map, state.now), now: state.now };
}
