import { claudeSource } from "../claude/claude_activity";
import type { ClaudeSession } from "../claude/session";
import { discordSource } from "../discord/discord_activity";
import type { DiscordStore } from "../discord/discord_store";
import { useLyricsStore } from "../media/lyrics_store";
import { useLyricLineClock, useLyricsSwitch, useMediaStore } from "../media/media_store";
import { mediaSource } from "../media/media_activity";
import { useLyricOffset } from "../media/offsets";
import { settingBool, type SettingsTree } from "../settings/model";
import { steamSource } from "../steam/steam_activity";
import type { SteamRecord } from "../steam/model";
import { useSteamStore } from "../steam/steam_store";
import { buildActivities, filterByProfile, type Activity, type ActivityModules } from "./activity";
import { useChangeSpotlight } from "./spotlight";
import { timerSource } from "../timer/timer_activity";
import type { TimerHandle } from "../timer/timer_store";

export function moduleFlags(settings: SettingsTree): ActivityModules {
  return {
    claude: settingBool(settings, "/modules/claude"),
    media: settingBool(settings, "/modules/media"),
    discord: settingBool(settings, "/modules/discord"),
    steam: settingBool(settings, "/modules/steam"),
  };
}

export type ActivitiesInput = {
  settings: SettingsTree;
  hovered: boolean;
  panelOpen: boolean;
  /** The profile in force. */
  profile: string;
  /** The Claude session store's shown session and clock. */
  claude: { shown: ClaudeSession | null; now: number };
  /** The bar's Discord store (the settings view reads the same one). */
  discord: DiscordStore;
  /** The bar's timer store. */
  timer?: TimerHandle;
};

/**
 * The activity sources owned by the bar application and the list they make: built at every
 * render, filtered by the profile in force, with the change spotlight over the filtered list.
 */
export function useActivities({ settings, hovered, panelOpen, profile, claude, discord, timer }: ActivitiesInput): {
  activities: Activity[];
  spotlightId: string | null;
  /** The Steam store's download (the settings view shows it too). */
  steam: SteamRecord | null;
} {
  const modules = moduleFlags(settings);
  const media = useMediaStore();
  const lyrics = useLyricsStore(media.info, modules.media);
  const [lyricsShown, toggleLyrics] = useLyricsSwitch(settingBool(settings, "/modules/lyricsByDefault"));
  const [offset, setOffset] = useLyricOffset(media.info?.key ?? null);
  // The bar follows lyric lines only while it can show them: no timers for a hidden view.
  const mediaShown = modules.media && filterByProfile([{ id: "media" as const }], profile).length > 0;
  const barLines = mediaShown && lyricsShown && lyrics.status === "synced" && !panelOpen ? lyrics.lines : null;
  const lyricLine = useLyricLineClock(media, barLines, offset);
  const steam = useSteamStore();

  const all = buildActivities(modules, hovered, {
    claude: claudeSource(claude.shown, claude.now),
    media: mediaSource({ store: media, hovered, lyrics, lyricsShown, toggleLyrics, offset, setOffset, lyricLine }),
    discord: discordSource(discord),
    steam: steamSource(steam, hovered),
    timer: timer ? timerSource(timer) : null,
  });
  const activities = filterByProfile(all, profile);
  const spotlightId = useChangeSpotlight(activities);
  return { activities, spotlightId, steam };
}
