import { cubicBezier } from "framer-motion";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { invoke, subscribe } from "../bridge";
import { currentLanguage, setLanguage } from "../lang";
import type { SetupInfo } from "../boot";
import { installChoices, tileOn, type Picks, type TileId } from "./tiles";

export type Phase = "intro" | "ask" | "pick" | "working" | "done" | "error" | "leaving";

export const INTRO_MS = 650;
export const LEAVE_MS = 550;
export const WORK_MS = 1900;
export const FINISH_MS = 350;
export const DONE_AFTER_MS = 380;
export const progressEase = cubicBezier(0.25, 0.8, 0.3, 1);

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Tweens a number on animation frames; `stop` ends it and returns where it got to. */
function tween(from: number, to: number, ms: number, ease: (t: number) => number, onUpdate: (v: number) => void) {
  const start = performance.now();
  let current = from;
  let frame = 0;
  const step = () => {
    const t = Math.min(1, (performance.now() - start) / ms);
    current = from + (to - from) * ease(t);
    onUpdate(current);
    if (t < 1) frame = requestAnimationFrame(step);
  };
  frame = requestAnimationFrame(step);
  return {
    stop() {
      cancelAnimationFrame(frame);
      return current;
    },
  };
}

export function isFirstInstall(info: SetupInfo): boolean {
  return info.installed == null || info.installed === "";
}

/** Hidden while leaving after an uninstall, an error or an unfinished run. */
export function setupHidden(phase: Phase, uninstall: boolean, error: string, progress: number): boolean {
  return phase === "leaving" && (uninstall || error !== "" || progress < 1);
}

/** The setup and uninstall flow's state and actions. */
export function useSetupFlow(info: SetupInfo) {
  const uninstall = info.mode === "uninstall";
  const firstInstall = isFirstInstall(info);
  const [phase, setPhase] = useState<Phase>("intro");
  const [autostart, setAutostart] = useState(true);
  const [language, setLanguageChoice] = useState(() => currentLanguage());
  const [picks, setPicks] = useState<Picks>({});
  const [keepSettings, setKeepSettings] = useState(true);
  const [step, setStep] = useState("stop");
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState("");
  const busy = useRef(false);
  const [running, setRunning] = useState(false);

  setLanguage(language);

  useEffect(() => {
    const timer = setTimeout(() => setPhase((p) => (p === "intro" ? "ask" : p)), INTRO_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    const sub = subscribe<unknown>("setup-step", (m) => setStep(typeof m.payload === "string" ? m.payload : ""));
    return sub.close;
  }, []);

  const leave = useCallback(() => {
    setPhase("leaving");
    setTimeout(() => void invoke("setup_quit").catch(() => {}), LEAVE_MS);
  }, []);

  // The latest choices, so that "Try again" runs with what the user has chosen since. Kept
  // after each commit (a layout effect runs before any click on what was drawn), never while
  // rendering.
  const choices = useRef({ autostart, language, picks, keepSettings });
  useLayoutEffect(() => {
    choices.current = { autostart, language, picks, keepSettings };
  }, [autostart, language, picks, keepSettings]);

  // Set once the install has succeeded: from then on only the start of the installed copy is
  // left to do, and "Try again" repeats that alone.
  const installed = useRef(false);

  const launch = useCallback(async () => {
    // The installed copy starting ends this process; when it cannot start, say so rather than
    // leave an idle island that nothing can close.
    try {
      await invoke("launch_installed");
    } catch (e) {
      setError(String(e));
      setPhase("error");
    }
  }, []);

  const relaunch = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    setRunning(true);
    setError("");
    setPhase("leaving");
    try {
      await launch();
    } finally {
      busy.current = false;
      setRunning(false);
    }
  }, [launch]);

  const go = useCallback(async () => {
    if (installed.current) return relaunch();
    if (busy.current) return;
    busy.current = true;
    setRunning(true);
    setError("");
    setStep("stop");
    setPhase("working");
    setProgress(0);
    const c = choices.current;
    const climb = tween(0, 0.92, WORK_MS, progressEase, setProgress);
    const request = uninstall
      ? invoke("uninstall", { keepSettings: c.keepSettings })
      : invoke("install", { autostart: c.autostart, choices: installChoices(c.language, firstInstall, c.picks) });
    try {
      await Promise.all([request, wait(WORK_MS)]);
      if (!uninstall) installed.current = true;
      const from = climb.stop();
      tween(Math.max(from, 0.92), 1, FINISH_MS, (t) => t, setProgress);
      await wait(DONE_AFTER_MS);
      setProgress(1);
      setPhase("done");
      await wait(uninstall ? 1900 : 1500);
      setPhase("leaving");
      await wait(uninstall ? 700 : 900);
      if (uninstall) void invoke("setup_quit").catch(() => {});
      else await launch();
    } catch (e) {
      climb.stop();
      setError(String(e));
      setPhase("error");
    } finally {
      busy.current = false;
      setRunning(false);
    }
  }, [uninstall, firstInstall, launch, relaunch]);

  const flipTile = useCallback((id: TileId) => setPicks((p) => ({ ...p, [id]: !tileOn(id, p) })), []);

  return {
    info,
    uninstall,
    firstInstall,
    phase,
    setPhase,
    autostart,
    setAutostart,
    language,
    setLanguage: setLanguageChoice,
    picks,
    flipTile,
    keepSettings,
    setKeepSettings,
    step,
    progress,
    error,
    running,
    go,
    leave,
    hidden: setupHidden(phase, uninstall, error, progress),
  };
}

export type SetupFlowState = ReturnType<typeof useSetupFlow>;
