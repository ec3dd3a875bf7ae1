import { isSafeImageUrl } from "../media/model";

// The Discord state the native worker reports ("discord" and the `get_discord` reply).

export type DiscordMember = {
  id: string;
  name: string;
  /** An https: or data: image address, or "" when none may be shown. */
  avatarUrl: string;
  speaking: boolean;
  muted: boolean;
  deafened: boolean;
  isSelf: boolean;
};

export type DiscordChannel = {
  id: string;
  name: string;
  /** null for a private call. */
  guildName: string | null;
  members: DiscordMember[];
};

/** "" before the first report, then "off", "needs_setup", "no_client", "authorizing", "connected" or "error". */
export type DiscordStatus = "" | "off" | "needs_setup" | "no_client" | "authorizing" | "connected" | "error";

export type DiscordState = {
  status: DiscordStatus;
  error: string | null;
  channel: DiscordChannel | null;
  selfMute: boolean;
  selfDeaf: boolean;
  canControl: boolean;
};

export type DiscordAction = "mute" | "deaf" | "leave";

/** Until the first reply or event: nothing known, and the controls assumed to work. */
export const initialDiscordState: DiscordState = Object.freeze({
  status: "",
  error: null,
  channel: null,
  selfMute: false,
  selfDeaf: false,
  canControl: true,
});

const STATUSES: readonly string[] = ["", "off", "needs_setup", "no_client", "authorizing", "connected", "error"];

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : "");

function memberFrom(raw: unknown): DiscordMember | null {
  if (!isObject(raw)) return null;
  const avatar = text(raw.avatarUrl);
  return {
    id: text(raw.id),
    name: text(raw.name),
    avatarUrl: isSafeImageUrl(avatar) ? avatar : "",
    speaking: raw.speaking === true,
    muted: raw.muted === true,
    deafened: raw.deafened === true,
    isSelf: raw.isSelf === true,
  };
}

function channelFrom(raw: unknown): DiscordChannel | null {
  if (!isObject(raw)) return null;
  const members = Array.isArray(raw.members)
    ? raw.members.map(memberFrom).filter((m): m is DiscordMember => m !== null)
    : [];
  return {
    id: text(raw.id),
    name: text(raw.name),
    guildName: typeof raw.guildName === "string" ? raw.guildName : null,
    members,
  };
}

/**
 * A reported state as the page uses it, or null for a payload that is no state at all (which
 * the store ignores). Fields of the wrong type read as empty, an unknown status as "" (nothing
 * reported yet), and avatar addresses other than https: and data: images are dropped.
 */
export function discordStateFrom(raw: unknown): DiscordState | null {
  if (!isObject(raw)) return null;
  const status = typeof raw.status === "string" && STATUSES.includes(raw.status) ? (raw.status as DiscordStatus) : "";
  return {
    status,
    error: typeof raw.error === "string" ? raw.error : null,
    channel: channelFrom(raw.channel),
    selfMute: raw.selfMute === true,
    selfDeaf: raw.selfDeaf === true,
    canControl: raw.canControl === true,
  };
}

/** The voice channel to show: only while connected. */
export function shownChannel(state: DiscordState): DiscordChannel | null {
  return state.status === "connected" ? state.channel : null;
}

/** Any member speaking. */
export const anyoneSpeaking = (channel: DiscordChannel) => channel.members.some((m) => m.speaking);

/** The bar's avatars: the first four, and how many are left over. */
export function compactMembers(members: readonly DiscordMember[]): { shown: DiscordMember[]; more: number } {
  return { shown: members.slice(0, 4), more: Math.max(0, members.length - 4) };
}
