import { useCallback } from "react";
import { invoke } from "../bridge";
import { useNativeStore } from "../store";

/** One member of the user's voice channel, as the native side reports it. */
export type DiscordMember = {
  id: string;
  name: string;
  avatarUrl: string;
  speaking: boolean;
  muted: boolean;
  deafened: boolean;
  isSelf: boolean;
};

export type DiscordChannel = {
  id: string;
  name: string;
  /** None for a private call. */
  guildName: string | null;
  members: DiscordMember[];
};

/** The "discord" payload and the `get_discord` reply. */
export type DiscordState = {
  status: string;
  error: string | null;
  channel: DiscordChannel | null;
  selfMute: boolean;
  selfDeaf: boolean;
  canControl: boolean;
};

export const initialDiscordState = (): DiscordState => ({
  status: "",
  error: null,
  channel: null,
  selfMute: false,
  selfDeaf: false,
  canControl: true,
});

const text = (v: unknown, fallback = "") => (typeof v === "string" ? v : fallback);
const flag = (v: unknown) => v === true;
const record = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

function memberFrom(raw: unknown): DiscordMember | null {
  const m = record(raw);
  if (!m) return null;
  return {
    id: text(m.id),
    name: text(m.name),
    avatarUrl: text(m.avatarUrl),
    speaking: flag(m.speaking),
    muted: flag(m.muted),
    deafened: flag(m.deafened),
    isSelf: flag(m.isSelf),
  };
}

function channelFrom(raw: unknown): DiscordChannel | null {
  const c = record(raw);
  if (!c) return null;
  const members = Array.isArray(c.members) ? c.members.map(memberFrom).filter((m): m is DiscordMember => m !== null) : [];
  return { id: text(c.id), name: text(c.name), guildName: typeof c.guildName === "string" ? c.guildName : null, members };
}

/** A payload as the page's state; what is missing or of the wrong type takes the initial value. */
export function discordStateFrom(raw: unknown): DiscordState {
  const s = record(raw);
  if (!s) return initialDiscordState();
  return {
    status: text(s.status),
    error: typeof s.error === "string" ? s.error : null,
    channel: channelFrom(s.channel),
    selfMute: flag(s.selfMute),
    selfDeaf: flag(s.selfDeaf),
    canControl: typeof s.canControl === "boolean" ? s.canControl : true,
  };
}

export type DiscordStore = {
  state: DiscordState;
  command(action: "mute" | "deaf" | "leave"): void;
};

/**
 * `DiscordStore`: asks `get_discord` at start, then follows "discord". A command is only sent:
 * the native side reports the new state by event.
 */
export function useDiscordStore(): DiscordStore {
  const [state] = useNativeStore<DiscordState>({
    event: "discord",
    command: "get_discord",
    initial: initialDiscordState,
    fromNative: discordStateFrom,
  });
  const command = useCallback((action: "mute" | "deaf" | "leave") => {
    invoke("discord_command", { action }).catch(() => {});
  }, []);
  return { state, command };
}
