import type { ReactNode } from "react";
import { localized } from "../lang";

// Activities: the things going on that the island can show. Each kind's source hands in the
// little state its table row needs plus a function for its elements; this module decides which
// activities exist, their priorities, spotlight keys and bar sizes, and which the profile keeps.

export type ActivityId = "claude" | "media" | "discord" | "steam" | "timer";

/** The bar view of an activity: an island view without radius or glow. */
export type CompactView = { key: string; width: number; height: number; content: ReactNode };

/** A row of the panel's list (the shared list row's props). */
export type ActivityRow = { icon: ReactNode; title: ReactNode; subtitle?: ReactNode; controls?: ReactNode };

export type Activity = {
  id: ActivityId;
  /** Lower comes first. */
  priority: number;
  /** A change marks the activity as newly interesting; absent means never. */
  notifyKey?: string;
  /** Shown even in fullscreen-hide mode. */
  urgent?: boolean;
  compact: CompactView;
  detail: ReactNode;
  row: ActivityRow;
  bubble: ReactNode;
};

/** What an activity's own views give it. */
export type ActivityViews = { compact: ReactNode; detail: ReactNode; row: ActivityRow; bubble: ReactNode };

export type ClaudeStatus = "working" | "waiting" | "done";

/** Each kind's source: present when its store has something; the views are built only when shown. */
export type ActivitySources = {
  /** The Claude session shown. */
  claude?: { status: ClaudeStatus; views(): ActivityViews } | null;
  /** Now-playing info; the bar width comes from the media view's own sizing. */
  media?: { trackKey: string; compactWidth: number; views(): ActivityViews } | null;
  discord?: { status: string; hasChannel: boolean; views(): ActivityViews } | null;
  /** A Steam record. */
  steam?: { done: boolean; paused: boolean; views(): ActivityViews } | null;
  timer?: { status: "idle" | "running" | "paused" | "done"; pomodoro: boolean; views(): ActivityViews } | null;
};

/** The module switches (/modules/...) that gate activities. */
export type ActivityModules = { claude: boolean; media: boolean; discord: boolean; steam: boolean };

export type ActivityMeta = Omit<Activity, "compact" | "detail" | "row" | "bubble"> & {
  compact: Omit<CompactView, "content">;
};

export const compactHeight = (hovered: boolean) => (hovered ? 38 : 36);

const sized = (normal: number, hover: number, hovered: boolean) => (hovered ? hover : normal);

type Entry = { meta: ActivityMeta; views(): ActivityViews };

function entries(modules: ActivityModules, hovered: boolean, s: ActivitySources): Entry[] {
  const height = compactHeight(hovered);
  const out: Entry[] = [];
  const add = (meta: ActivityMeta, views: () => ActivityViews) => out.push({ meta, views });

  if (modules.claude && s.claude) {
    const { status } = s.claude;
    const meta: ActivityMeta = {
      id: "claude",
      priority: status === "waiting" ? 0 : 50,
      compact: { key: `claude-${status}`, width: sized(252, 268, hovered), height },
    };
    if (status !== "working") meta.notifyKey = status;
    if (status === "waiting") meta.urgent = true;
    add(meta, s.claude.views);
  }
  if (modules.media && s.media) {
    add(
      {
        id: "media",
        priority: 10,
        notifyKey: s.media.trackKey,
        compact: { key: "media-compact", width: s.media.compactWidth, height },
      },
      s.media.views,
    );
  }
  if (modules.discord && s.discord && s.discord.status === "connected" && s.discord.hasChannel) {
    add({ id: "discord", priority: 20, compact: { key: "discord-compact", width: sized(280, 300, hovered), height } }, s.discord.views);
  }
  if (modules.steam && s.steam) {
    const { done, paused } = s.steam;
    add(
      {
        id: "steam",
        priority: 30,
        notifyKey: done ? "done" : paused ? "paused" : "active",
        compact: { key: done ? "steam-done" : "steam-compact", width: sized(270, 300, hovered), height },
      },
      s.steam.views,
    );
  }
  if (s.timer && (s.timer.status === "running" || s.timer.status === "paused")) {
    const extra = s.timer.pomodoro ? 34 : 0;
    add({ id: "timer", priority: 60, compact: { key: "timer-compact", width: sized(236, 250, hovered) + extra, height } }, s.timer.views);
  }
  // A stable sort: equal priorities keep the order above.
  return out.sort((a, b) => a.meta.priority - b.meta.priority);
}

/** The data step alone: which activities exist and their metadata, by ascending priority. */
export function activityMetas(modules: ActivityModules, hovered: boolean, sources: ActivitySources): ActivityMeta[] {
  return entries(modules, hovered, sources).map((e) => e.meta);
}

/** `buildActivities`: the current activities with their elements, by ascending priority. */
export function buildActivities(modules: ActivityModules, hovered: boolean, sources: ActivitySources): Activity[] {
  return entries(modules, hovered, sources).map(({ meta, views }) => {
    const v = views();
    return { ...meta, compact: { ...meta.compact, content: v.compact }, detail: v.detail, row: v.row, bubble: v.bubble };
  });
}

/** What a bubble that shows the activity is called to assistive technology. */
export function activityName(id: ActivityId): string {
  switch (id) {
    case "claude":
      return "Claude Code";
    case "media":
      return localized("Music", "Müzik");
    case "discord":
      return "Discord";
    case "steam":
      return "Steam";
    case "timer":
      return localized("Timer", "Zamanlayıcı");
  }
}

export type ProfileId = "normal" | "focus" | "game";

export type Profile = {
  id: ProfileId;
  label(): string;
  description(): string;
  /** What the profile lets through; "all" for every activity. */
  allows: "all" | readonly ActivityId[];
};

/** The profiles, in the order the Focus tab shows them. */
export const profileTable: readonly Profile[] = [
  {
    id: "normal",
    label: () => "Normal",
    description: () => localized("Everything shows.", "Her şey görünür."),
    allows: "all",
  },
  {
    id: "focus",
    label: () => localized("Focus", "Odak"),
    description: () =>
      localized(
        "Only Claude and the timer. Music, Discord and Steam are hidden.",
        "Sadece Claude ve zamanlayıcı. Müzik, Discord ve Steam gizlenir.",
      ),
    allows: ["claude", "timer"],
  },
  {
    id: "game",
    label: () => localized("Game", "Oyun"),
    description: () =>
      localized(
        "Only Discord voice, the timer and alerts. While fullscreen, an idle bar disappears.",
        "Sadece Discord sesi, zamanlayıcı ve uyarılar. Tam ekrandayken boşta bar tamamen kaybolur.",
      ),
    allows: ["discord", "timer"],
  },
];

/** Keeps what the profile allows. A profile the page does not know shows everything. */
export function filterByProfile<A extends { id: ActivityId }>(activities: A[], profile: string): A[] {
  const allows = profileTable.find((p) => p.id === profile)?.allows ?? "all";
  return allows === "all" ? activities : activities.filter((a) => allows.includes(a.id));
}
