import { useCallback, useEffect, useRef, useState } from "react";
import { inShell, invoke, subscribe } from "../bridge";
import { discordStateFrom, initialDiscordState, type DiscordAction, type DiscordState } from "./model";

export type DiscordStore = {
  state: DiscordState;
  /** Asks the native side to act; the state changes only when it reports the result. */
  command(action: DiscordAction): void;
};

/**
 * `DiscordStore`: the last state the native side reported. It listens first and then asks with
 * `get_discord`, so no report is missed, and drops the reply when a report came first. A
 * payload that is no state at all is ignored, as is a rejected request.
 */
export function useDiscordStore(): DiscordStore {
  const [state, setState] = useState<DiscordState>(initialDiscordState);
  const reported = useRef(false);

  useEffect(() => {
    if (!inShell()) return;
    let live = true;
    reported.current = false;
    const take = (raw: unknown) => {
      const next = discordStateFrom(raw);
      if (next) setState(next);
      return next !== null;
    };
    const sub = subscribe("discord", (m) => {
      if (take(m.payload)) reported.current = true;
    });
    sub.ready.then(() => {
      if (!live) return;
      invoke("get_discord").then(
        (reply) => {
          if (live && !reported.current) take(reply);
        },
        () => {},
      );
    });
    return () => {
      live = false;
      sub.close();
    };
  }, []);

  const command = useCallback((action: DiscordAction) => {
    invoke("discord_command", { action }).catch(() => {});
  }, []);
  return { state, command };
}
