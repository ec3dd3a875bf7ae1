import { useEffect, useRef } from "react";
import { inShell, subscribe } from "../bridge";
import type { DiscordState } from "../discord/discord_store";
import { settingBool, type SettingsTree } from "../settings/model";
import type { NoticeInput } from "./notice_queue";
import {
  discordNotice,
  discordNotificationFrom,
  ringingNotice,
  voiceChanges,
  windowsNotice,
  windowsNotificationFrom,
  type VoiceSnapshot,
} from "./notice_sources";

type Push = (notice: NoticeInput) => void;

/** Follows one event while mounted; the handler may change between renders. */
function useEvent(event: string, handler: (payload: unknown) => void) {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => {
    if (!inShell()) return;
    const sub = subscribe(event, (m) => current.current(m.payload));
    return sub.close;
  }, [event]);
}

/** `WindowsNotices`: each "windows-notification" while `/notifications/windows` is on. */
export function useWindowsNotices(settings: SettingsTree, push: Push): void {
  const on = settingBool(settings, "/notifications/windows");
  useEvent("windows-notification", (payload) => {
    const n = windowsNotificationFrom(payload);
    if (on && n) push(windowsNotice(n));
  });
}

/**
 * `DiscordNotices`: joins and leaves of the user's voice channel, Discord's notifications and
 * incoming calls, each behind `/modules/discord` and its own switch.
 */
export function useDiscordNotices(discord: DiscordState, settings: SettingsTree, push: Push): void {
  const discordOn = settingBool(settings, "/modules/discord");
  const voiceOn = discordOn && settingBool(settings, "/notifications/discordVoice");
  const messagesOn = discordOn && settingBool(settings, "/notifications/discordMessages");
  const inChannel = discord.channel !== null;

  useEvent("discord-notification", (payload) => {
    const n = discordNotificationFrom(payload);
    if (messagesOn && n) push(discordNotice(n));
  });
  useEvent("discord-ringing", (payload) => {
    const n = messagesOn ? ringingNotice(payload, inChannel) : null;
    if (n) push(n);
  });

  // Compared whenever the channel or who is in it changes, not for speaking marks; a new name or
  // avatar is recorded, so a later leave shows the member as last seen.
  const seen = useRef<VoiceSnapshot | null>(null);
  const channel = discord.channel;
  const key = channel ? JSON.stringify([channel.id, channel.name, channel.members.map((m) => [m.id, m.name, m.avatarUrl])]) : null;
  const voiceOnRef = useRef(voiceOn);
  voiceOnRef.current = voiceOn;
  const pushRef = useRef(push);
  pushRef.current = push;
  useEffect(() => {
    const { next, notices } = voiceChanges(seen.current, channel, voiceOnRef.current);
    seen.current = next;
    for (const n of notices) pushRef.current(n);
    // The key stands for the channel and its members.
  }, [key]);
}
