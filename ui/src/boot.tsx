import { domAnimation, LazyMotion } from "framer-motion";
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { inShell, invoke } from "./bridge";
import { IslandBoundary } from "./island/island_boundary";
import { setLanguage } from "./lang";
import { getPointer } from "./settings/model";

export type SetupInfo = {
  mode: "app" | "setup" | "uninstall";
  version: string;
  installed: string | null;
  dir: string;
  autostart: boolean;
};

export type PageRoots = {
  app(): ReactNode;
  setup(info: SetupInfo): ReactNode;
};

/** The reply of `setup_info`; outside the shell the preview stands in (mode from `?mode=`). */
export function loadSetupInfo(): Promise<SetupInfo> {
  if (!inShell()) {
    const mode = new URLSearchParams(window.location.search).get("mode");
    return Promise.resolve({
      mode: mode === "setup" || mode === "uninstall" ? mode : "app",
      version: "",
      installed: null,
      dir: "",
      autostart: false,
    });
  }
  return invoke<SetupInfo>("setup_info");
}

/** The language of the setup flow: the stored one as it stands, else the browser's. */
export async function pickSetupLanguage(browserLanguage: string = navigator.language): Promise<string> {
  let stored: unknown;
  if (inShell()) {
    try {
      stored = getPointer((await invoke("get_settings")) as never, "/general/language");
    } catch {
      stored = undefined;
    }
  }
  const language =
    typeof stored === "string" ? stored : (browserLanguage ?? "").toLowerCase().startsWith("tr") ? "tr" : "en";
  setLanguage(language);
  return language;
}

/**
 * Runs once when the script loads: the bar application in App mode, else the setup or uninstall
 * flow in the language picked for it. A rejected `setup_info` renders nothing.
 */
export async function startPage(element: HTMLElement, roots: PageRoots): Promise<void> {
  let info: SetupInfo;
  try {
    info = await loadSetupInfo();
  } catch {
    return;
  }
  if (info?.mode !== "app") await pickSetupLanguage();
  // The views use the motion library's lean components; this gives them every feature they use
  // (animation, gestures), leaving out layout animations and drag: the few boxes that slide to a
  // new place or width do it with small slides of their own.
  const page = (
    <LazyMotion features={domAnimation}>
      <IslandBoundary>{info?.mode === "app" ? roots.app() : roots.setup(info)}</IslandBoundary>
    </LazyMotion>
  );
  // Development builds render twice and run effects twice, to bring impure renders to light.
  createRoot(element).render(import.meta.env.DEV ? <StrictMode>{page}</StrictMode> : page);
}
