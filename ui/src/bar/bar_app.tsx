import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { activityName } from "../activities/activity";
import { ActivitiesTab } from "../activities/activity_rows";
import { useClaudeSessionStore } from "../claude/session_store";
import { useDiscordStore } from "../discord/discord_store";
import { useActivities } from "../activities/use_activities";
import { inShell, invoke, subscribe } from "../bridge";
import { setLanguage, useDocumentLanguage } from "../lang";
import { useLimitAlertStore } from "../limits/alert_store";
import { alertGlow } from "../limits/format";
import { LimitAlertPill } from "../limits/limit_views";
import { useLimitsStore } from "../limits/limits";
import { settingBool, settingString } from "../settings/model";
import { FocusTimer } from "../timer/focus_timer";
import { usePomodoroNotices } from "../timer/timer_activity";
import { pomodoroSettings } from "../timer/timer_machine";
import { useTimerStore } from "../timer/timer_store";
import { TimerDonePill } from "../timer/timer_views";
import { useRainNotices, useWeatherStore } from "../weather/weather_store";
import { FocusWeather, rainNotice, WeatherChip } from "../weather/weather_views";
import { useSettingsStore } from "../settings/store";
import { useEventValue } from "../store";
import {
  bubbleActivities,
  chooseView,
  clickAction,
  effectiveProfile as profileInForce,
  hasOverlay,
  isHidden,
  isHideMode,
  orderActivities,
  pickFocusActivity,
  type ChainActivity,
  type ViewShape,
} from "../island/chain";
import { useClockStore } from "../island/clock";
import { IdleClock, PeekClock } from "../island/clock_views";
import { IslandStage } from "../island/island_stage";
import type { Bubble, IslandView } from "../island/view";
import { NoticePill } from "../overlays/notice_pill";
import { useNoticeQueue } from "../overlays/notice_queue";
import { useDiscordNotices, useWindowsNotices } from "../overlays/use_notice_sources";
import { useOsdStore } from "../overlays/osd_store";
import { OsdView } from "../overlays/osd_views";
import { AiTab } from "../panel/ai_tab";
import { FocusTab } from "../panel/focus_tab";
import { ActivitiesEmpty, PanelShell, type PanelTab } from "../panel/panel_shell";
import { SettingsView } from "../settings/settings_view";
import { useAppVersion, useUpdateStatusStore, useWhatsNewStore } from "../update/update_store";
import { UpdateReadyPill, WhatsNewCard, updateReadyWidth } from "../update/update_views";

/** An activity as the bar draws it (the chain's part plus its elements). */
export type BarActivity = ChainActivity & {
  compact: ChainActivity["compact"] & { content: ReactNode };
  bubble: ReactNode;
};

export const PANEL_AUTO_CLOSE_MS = 650;
/** A finished timer's note stays this long unless the island is clicked. */
export const TIMER_DONE_STOP_MS = 10_000;

const asBool = (raw: unknown) => raw === true;

/** `HoverState`: the payload of each "pill-hover"; the only source of hover in the shell. */
export function useHoverState(): boolean {
  return useEventValue("pill-hover", false, asBool);
}

/** `FullscreenState`: the payload of each "fullscreen". */
export function useFullscreenState(): boolean {
  return useEventValue("fullscreen", false, asBool);
}

/** The App-mode root: owns the stores, runs the view chain and handles clicks and keys. */
export function BarApp() {
  const store = useSettingsStore();
  const { settings, update } = store;
  setLanguage(settingString(settings, "/general/language"));
  useDocumentLanguage();

  const now = useClockStore();
  const hovered = useHoverState();
  const fullscreen = useFullscreenState();
  const osd = useOsdStore();
  // The notice sources push here as they land.
  const notices = useNoticeQueue();
  const discord = useDiscordStore();
  useWindowsNotices(settings, notices.push);
  useDiscordNotices(discord.state, settings, notices.push);
  const claude = useClaudeSessionStore();
  const limits = useLimitsStore();
  const limitAlerts = useLimitAlertStore(limits, settings);
  const timer = useTimerStore(pomodoroSettings(settings));
  const weather = useWeatherStore(settings);
  usePomodoroNotices(timer.change, timer.doneToday, notices.push);
  const rainOn = settingBool(settings, "/modules/weather") && settingBool(settings, "/weather/rainAlert");
  useRainNotices(weather?.rainIn ?? null, weather?.place ?? "", rainOn, notices.push, rainNotice);

  const [panelOpen, setPanelOpen] = useState(false);
  const [settingsShown, setSettingsShown] = useState(false);
  // The settings view opened by a second start holds the keyboard the hand-over gave the
  // window until it closes; opened by a click, it leaves the keyboard where it is.
  const [settingsHandover, setSettingsHandover] = useState(false);
  useEffect(() => {
    if (!settingsShown) return setSettingsHandover(false);
    if (!settingsHandover) return;
    // The shell keeps the keyboard with the window while any element carries `data-keyboard`.
    const root = document.documentElement;
    root.setAttribute("data-keyboard", "hold");
    return () => root.removeAttribute("data-keyboard");
  }, [settingsShown, settingsHandover]);
  const [panelTab, setPanelTab] = useState<PanelTab>("activities");
  const [pinnedId, setPinnedId] = useState<string | null>(null);
  const updates = useUpdateStatusStore();
  const running = useAppVersion();
  const whatsNew = useWhatsNewStore(running);
  // Later hides the note until the page starts again.
  const [updateLater, setUpdateLater] = useState(false);
  const updateVersion =
    updates.status.state === "ready" && !updateLater ? (updates.status.version ?? "") : null;

  const openSettings = useCallback(() => {
    setSettingsShown(true);
    setPanelOpen(true);
  }, []);
  const closeAll = useCallback(() => {
    setSettingsShown(false);
    setPanelOpen(false);
  }, []);

  // The settings request of a second start: asked on mount and on every "open-settings". The
  // reply is applied whatever happened to the effect meanwhile, and the mount asks only once,
  // so a development double effect cannot swallow the one true answer.
  const askedOnMount = useRef(false);
  useEffect(() => {
    if (!inShell()) return;
    const ask = () =>
      invoke<boolean>("take_pending_settings").then(
        (pending) => {
          if (pending !== true) return;
          openSettings();
          setSettingsHandover(true);
        },
        () => {},
      );
    const sub = subscribe("open-settings", () => void ask());
    if (!askedOnMount.current) {
      askedOnMount.current = true;
      void ask();
    }
    return sub.close;
  }, [openSettings]);

  // The settings view's test button emits this through the shell, so every window hears it.
  const testAlert = limitAlerts.test;
  useEffect(() => {
    if (!inShell()) return;
    return subscribe("test-limit-alert", () => testAlert()).close;
  }, [testAlert]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeAll();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [closeAll]);

  // The panel closes a moment after the cursor has left it (not while the settings view shows).
  useEffect(() => {
    if (!panelOpen || settingsShown || hovered) return;
    const timer = setTimeout(() => setPanelOpen(false), PANEL_AUTO_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [panelOpen, settingsShown, hovered]);

  // Derived values. The activity sources, overlays and notes join here as their stores land.
  const fullscreenChoice = settingString(settings, "/display/fullscreen");
  const profile = profileInForce(fullscreen, fullscreenChoice, settingString(settings, "/profile"));
  const { activities, spotlightId, steam } = useActivities({ settings, hovered, panelOpen, profile, claude, discord, timer });
  const timerDone = timer.state.status === "done";
  const hideMode = isHideMode(fullscreen, fullscreenChoice, panelOpen);
  const focusActivity = pickFocusActivity(activities, hideMode, spotlightId);
  const pinned = pinnedId != null && activities.some((a) => a.id === pinnedId) ? pinnedId : null;
  useEffect(() => {
    if (pinnedId != null && pinned == null) setPinnedId(null);
  }, [pinnedId, pinned]);
  const ordered = orderActivities(activities, pinned);
  const top = ordered[0] ?? null;
  const limitAlert = limitAlerts.alert;
  const chainState = {
    panelOpen,
    settingsShown,
    hovered,
    hideMode,
    indicator: osd.indicator,
    limitAlert: limitAlert && { id: limitAlert.id, glow: alertGlow(limitAlert.used) },
    notice: notices.head,
    timerDone,
    whatsNew: whatsNew.entries.length > 0,
    updateVersion,
    focusActivity,
    top,
    weather: weather != null,
  };
  const overlay = hasOverlay(chainState);
  const shape = chooseView(chainState);
  const hidden = isHidden({ overlay, panelOpen, hideMode, focusActivity, fullscreen, effectiveProfile: profile, top });

  // A finished timer closes the panel and stops by itself after a while; a "done" stored by an
  // earlier run counts as just finished, so it does not stay until a click.
  const stopTimer = timer.stop;
  useEffect(() => {
    if (!timerDone) return;
    setPanelOpen(false);
    const stop = setTimeout(stopTimer, TIMER_DONE_STOP_MS);
    return () => clearTimeout(stop);
  }, [timerDone, stopTimer]);

  const panelTabContent = (): ReactNode => {
    switch (panelTab) {
      case "activities":
        return ordered.length > 0 ? <ActivitiesTab ordered={ordered} pick={setPinnedId} /> : <ActivitiesEmpty />;
      case "focus":
        return (
          <FocusTab
            now={now}
            profile={settingString(settings, "/profile")}
            setProfile={(id) => update("profile", id)}
            timer={<FocusTimer timer={timer} />}
            weather={weather && <FocusWeather report={weather} />}
          />
        );
      case "ai":
        return (
          <AiTab
            limits={limits}
            session={settingBool(settings, "/modules/claude") ? claude.shown : null}
            showLimits={settingBool(settings, "/modules/limits")}
            now={Date.now()}
          />
        );
    }
  };

  const content = (s: ViewShape): ReactNode => {
    switch (s.row) {
      case "osd":
        return osd.indicator && <OsdView indicator={osd.indicator} hold={osd.hold} />;
      case "limit-alert":
        return limitAlert && <LimitAlertPill alert={limitAlert} now={Date.now()} />;
      case "notice":
        return notices.head && <NoticePill notice={notices.head} />;
      case "settings":
        return (
          <SettingsView
            settings={settings}
            update={update}
            back={() => setSettingsShown(false)}
            close={closeAll}
            limits={limits}
            updates={updates}
            discord={discord.state}
            steam={steam}
          />
        );
      case "panel":
        return (
          <PanelShell tab={panelTab} setTab={setPanelTab} activityCount={ordered.length} openSettings={openSettings}>
            {panelTabContent()}
          </PanelShell>
        );
      case "timer-done":
        return timer.state.status === "done" && <TimerDonePill label={timer.state.label} />;
      case "whats-new":
        return <WhatsNewCard entries={whatsNew.entries} close={whatsNew.dismiss} />;
      case "update-ready":
        return <UpdateReadyPill version={updateVersion ?? ""} restart={updates.restart} later={() => setUpdateLater(true)} />;
      case "focus-activity":
        return focusActivity?.compact.content;
      case "top-activity":
        return top?.compact.content;
      case "peek":
        return <PeekClock now={now} weather={weather && <WeatherChip report={weather} />} />;
      case "idle":
        return <IdleClock now={now} weather={weather && <WeatherChip report={weather} />} />;
      default:
        return null;
    }
  };
  const { row: _row, ...viewShape } = shape;
  const view: IslandView = { ...viewShape, content: content(shape) };
  if (shape.row === "update-ready") view.width = Math.max(view.width, updateReadyWidth(updateVersion ?? ""));

  const bubbles: Bubble[] = bubbleActivities(ordered, { panelOpen, hideMode, overlay }).map((a) => ({
    key: a.id,
    content: a.bubble,
    label: activityName(a.id),
    onClick: () => setPinnedId(a.id),
  }));

  const onIslandClick = () => {
    const action = clickAction({ timerDone, noticeQueued: notices.head != null, panelOpen, activityCount: ordered.length });
    if (action.kind === "stop-timer") timer.stop();
    if (action.kind === "dismiss-notice") notices.dismiss();
    if (action.kind === "open-panel") {
      limitAlerts.dismiss();
      setPanelTab(action.tab);
      setPanelOpen(true);
    }
  };

  return (
    <IslandStage
      view={view}
      bubbles={bubbles}
      pulse={shape.key === "timer-done"}
      hidden={hidden}
      onClick={onIslandClick}
    />
  );
}
