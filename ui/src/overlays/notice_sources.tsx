import type { ReactNode } from "react";
import type { DiscordChannel } from "../discord/discord_store";
import { localized } from "../lang";
import { BrandGlyph } from "../theme/brand_glyph";
import { BellIcon } from "../theme/icons";
import type { NoticeInput } from "./notice_queue";

// Notices made from the desktop's notifications and from Discord: the builders here are pure,
// the hooks that feed them from native events live in use_notice_sources.

export const CALL_ACCENT = "#30d158";
export const CALL_DURATION_MS = 12_000;
export const MESSAGE_DURATION_MS = 5_000;
export const VOICE_DURATION_MS = 3_000;
const CALL_WORDS = /aram|arıyor|calling|incoming call|is calling/i;

/** A call when the title, a blank and the body match one of the call words, in any case. */
export function isCall(title: string, body: string): boolean {
  return CALL_WORDS.test(`${title} ${body}`);
}

/** Calls are green and stay 12 s; everything else stays 5 s. */
export function callStyle(title: string, body: string): Pick<NoticeInput, "accent" | "durationMs"> {
  return isCall(title, body) ? { accent: CALL_ACCENT, durationMs: CALL_DURATION_MS } : { durationMs: MESSAGE_DURATION_MS };
}

/**
 * Only images the page can show without reaching anywhere unexpected: data URLs of images, and
 * https addresses where `https` allows them (Discord's image service).
 */
export function safeImageUrl(url: unknown, https: boolean): string | null {
  if (typeof url !== "string" || url === "") return null;
  if (url.startsWith("data:image/")) return url;
  if (https && url.startsWith("https://")) return url;
  return null;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

function ImageIcon({ src, size, fit }: { src: string; size: number; fit: "contain" | "cover" }) {
  return (
    <img
      className="notice-image"
      src={src}
      alt=""
      width={size}
      height={size}
      draggable={false}
      style={{ width: size, height: size, objectFit: fit, borderRadius: fit === "cover" ? "50%" : undefined }}
    />
  );
}

const discordGlyph = () => <BrandGlyph brand="discord" size={17} color="#5865F2" />;

/** The ringing handset: 16 px, green, shaking. */
export function RingingHandset() {
  return (
    <span className="ring-shake" style={{ display: "inline-flex" }} role="img" aria-label="ringing">
      <svg viewBox="0 0 24 24" width={16} height={16} fill={CALL_ACCENT} aria-hidden="true">
        <path d="M6.6 10.8a15.2 15.2 0 0 0 6.6 6.6l2.2-2.2a1 1 0 0 1 1-.25 11.4 11.4 0 0 0 3.6.57 1 1 0 0 1 1 1V20a1 1 0 0 1-1 1A17 17 0 0 1 3 4a1 1 0 0 1 1-1h3.5a1 1 0 0 1 1 1c0 1.25.2 2.45.57 3.57a1 1 0 0 1-.25 1Z" />
        <path d="M15 3.5a5.5 5.5 0 0 1 5.5 5.5M15 6.5A2.5 2.5 0 0 1 17.5 9" fill="none" stroke={CALL_ACCENT} strokeWidth={1.8} strokeLinecap="round" />
      </svg>
    </span>
  );
}

/** The "windows-notification" payload: {app, title, body, iconUrl}. */
export type WindowsNotification = { app: string; title: string; body: string; iconUrl: string | null };

export function windowsNotificationFrom(raw: unknown): WindowsNotification | null {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const p = raw as Record<string, unknown>;
  return { app: text(p.app), title: text(p.title), body: text(p.body), iconUrl: typeof p.iconUrl === "string" ? p.iconUrl : null };
}

/** A desktop toast as a notice: its icon, else the Discord glyph for Discord, else a bell. */
export function windowsNotice(n: WindowsNotification): NoticeInput {
  const src = safeImageUrl(n.iconUrl, false);
  let icon: ReactNode;
  if (src) icon = <ImageIcon src={src} size={22} fit="contain" />;
  else if (n.app.toLowerCase().includes("discord")) icon = discordGlyph();
  else icon = <BellIcon size={16} />;
  return { icon, title: n.title, subtitle: n.body || n.app, ...callStyle(n.title, n.body) };
}

/** The "discord-notification" payload: four texts, empty when Discord gave none. */
export type DiscordNotification = { title: string; body: string; iconUrl: string; channelId: string };

export function discordNotificationFrom(raw: unknown): DiscordNotification | null {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const p = raw as Record<string, unknown>;
  return { title: text(p.title), body: text(p.body), iconUrl: text(p.iconUrl), channelId: text(p.channelId) };
}

const avatarOrGlyph = (url: string) => {
  const src = safeImageUrl(url, true);
  return src ? <ImageIcon src={src} size={32} fit="cover" /> : discordGlyph();
};

export function discordNotice(n: DiscordNotification): NoticeInput {
  return {
    icon: avatarOrGlyph(n.iconUrl),
    title: n.title || "Discord",
    subtitle: n.body || undefined,
    ...callStyle(n.title, n.body),
  };
}

/** A ringing Discord call: only while the user is in no voice channel. */
export function ringingNotice(ringing: unknown, inVoiceChannel: boolean): NoticeInput | null {
  if (ringing !== true || inVoiceChannel) return null;
  return {
    icon: <RingingHandset />,
    title: localized("Incoming Discord call", "Discord'dan arama geliyor"),
    subtitle: localized("Switch to Discord to answer", "Açmak için Discord'a geç"),
    accent: CALL_ACCENT,
    durationMs: CALL_DURATION_MS,
  };
}

export type VoiceMember = { name: string; avatarUrl: string };
/** What the voice source last saw: the channel id (none outside a channel) and its members. */
export type VoiceSnapshot = { channelId: string | null; members: Map<string, VoiceMember> };

export function voiceSnapshot(channel: DiscordChannel | null): VoiceSnapshot {
  const members = new Map<string, VoiceMember>();
  for (const m of channel?.members ?? []) members.set(m.id, { name: m.name, avatarUrl: m.avatarUrl });
  return { channelId: channel?.id ?? null, members };
}

/**
 * Joins and leaves between what was seen and the channel now, other than the user's own. A
 * first sight, a change of channel and leaving a channel give nothing, nor does anything while
 * voice notices are off: those only record the new state.
 */
export function voiceChanges(
  prev: VoiceSnapshot | null,
  channel: DiscordChannel | null,
  voiceOn: boolean,
): { next: VoiceSnapshot; notices: NoticeInput[] } {
  const next = voiceSnapshot(channel);
  const notices: NoticeInput[] = [];
  if (!prev || !channel || prev.channelId !== channel.id || !voiceOn) return { next, notices };
  const self = channel.members.find((m) => m.isSelf)?.id;
  const voice = (m: VoiceMember, en: string, tr: string): NoticeInput => ({
    icon: avatarOrGlyph(m.avatarUrl),
    title: m.name + localized(en, tr),
    subtitle: channel.name,
    durationMs: VOICE_DURATION_MS,
  });
  for (const [id, m] of next.members) if (id !== self && !prev.members.has(id)) notices.push(voice(m, " joined", " katıldı"));
  for (const [id, m] of prev.members) if (id !== self && !next.members.has(id)) notices.push(voice(m, " left", " ayrıldı"));
  return { next, notices };
}
