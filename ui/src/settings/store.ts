import { useCallback, useMemo, useRef } from "react";
import { inShell, invoke } from "../bridge";
import { useNativeStore } from "../store";
import { applyUpdate, mergeSettings, type Json, type SettingsTree } from "./model";

export type SettingsStore = {
  /** The page's one copy of the settings tree, merged over the defaults. */
  settings: SettingsTree;
  /** Changes one top-level section (or the string `profile`) and saves the whole tree. */
  update(section: string, partial: Json): void;
  /** Makes `tree` the copy at once and sends it with `set_settings`, without awaiting it. */
  save(tree: SettingsTree): void;
};

export function useSettingsStore(): SettingsStore {
  // The latest copy, kept apart from rendering so that two quick changes build on each other
  // (and on an event that has arrived but not yet been drawn).
  const latest = useRef<SettingsTree | null>(null);
  const [settings, setSettings] = useNativeStore<SettingsTree>({
    event: "settings-changed",
    command: "get_settings",
    initial: () => (latest.current = mergeSettings({})),
    fromNative: (raw) => (latest.current = mergeSettings(raw)),
  });

  // Writes in flight: a refused write re-reads the stored tree once no later write is pending,
  // so the page never keeps showing a value that neither the disk nor the workers have.
  const writes = useRef(0);
  const save = useCallback(
    (tree: SettingsTree) => {
      latest.current = tree;
      setSettings(tree);
      if (!inShell()) return;
      const seq = ++writes.current;
      invoke("set_settings", { value: tree }).catch(() => {
        if (seq !== writes.current) return;
        invoke("get_settings").then(
          (stored) => {
            if (seq !== writes.current) return;
            latest.current = mergeSettings(stored);
            setSettings(latest.current);
          },
          () => {},
        );
      });
    },
    [setSettings],
  );
  const update = useCallback(
    (section: string, partial: Json) => save(applyUpdate(latest.current ?? mergeSettings({}), section, partial)),
    [save],
  );
  return useMemo(() => ({ settings, update, save }), [settings, update, save]);
}
