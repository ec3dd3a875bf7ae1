import { useEffect, useState } from "react";
import { inShell, subscribe } from "../bridge";
import { SteamState, type SteamRecord } from "./model";

/** `SteamStore`: the current download from each "steam", a finished one for 8 s. */
export function useSteamStore(): SteamRecord | null {
  const [record, setRecord] = useState<SteamRecord | null>(null);
  useEffect(() => {
    if (!inShell()) return;
    const state = new SteamState(setRecord);
    const sub = subscribe("steam", (m) => state.take(m.payload));
    return () => {
      sub.close();
      state.dispose();
    };
  }, []);
  return record;
}
