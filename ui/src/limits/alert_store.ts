import { useCallback, useEffect, useRef, useState } from "react";
import type { SettingsTree } from "../settings/model";
import { alertSettings, evaluateAlerts, testAlert, type AlertSource, type Baselines, type LimitAlert } from "./alerts";
import type { LimitsRecord } from "./limits";

export type LimitAlertStore = {
  alert: LimitAlert | null;
  dismiss(): void;
  test(source?: AlertSource): void;
};

/**
 * `LimitAlertStore`: runs the rule whenever the limits or the alert settings change, shows the
 * newest alert for `/limitAlerts/durationMs` and clears it then (or on `dismiss`). Baselines
 * live in page memory only.
 */
export function useLimitAlertStore(limits: LimitsRecord, settings: SettingsTree): LimitAlertStore {
  const s = alertSettings(settings);
  const settingsKey = JSON.stringify(s);
  const [alert, setAlert] = useState<LimitAlert | null>(null);
  const baselines = useRef<Baselines>({});
  const nextId = useRef(1);
  const current = useRef(s);
  current.current = s;

  useEffect(() => {
    const pass = evaluateAlerts(baselines.current, limits, current.current, nextId.current);
    baselines.current = pass.baselines;
    nextId.current = pass.nextId;
    if (pass.alert) setAlert(pass.alert);
  }, [limits, settingsKey]);

  const { durationMs } = s;
  useEffect(() => {
    if (!alert) return;
    const timer = setTimeout(() => setAlert(null), durationMs);
    return () => clearTimeout(timer);
  }, [alert, durationMs]);

  const dismiss = useCallback(() => setAlert(null), []);
  const test = useCallback((source: AlertSource = "codex") => {
    setAlert(testAlert(nextId.current++, source, Date.now()));
  }, []);
  return { alert, dismiss, test };
}
