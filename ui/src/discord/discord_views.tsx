import { AnimatePresence, m } from "framer-motion";
import { useState, type ReactNode } from "react";
import { localized } from "../lang";
import { BrandGlyph } from "../theme/brand_glyph";
import { uiLocale } from "../theme/format";
import { useMoveSlide } from "../theme/slide";
import { HeadphonesIcon, LeaveIcon, MicIcon } from "./icons";
import { compactMembers, type DiscordAction, type DiscordChannel, type DiscordMember } from "./model";
import "./discord.css";

export const SPEAKING_COLOUR = "#3ba55d";

/** The avatar's ring: a green one outside a black gap while the member speaks. */
export function speakingRing(speaking: boolean): string {
  return speaking ? `0 0 0 2px #000, 0 0 0 4px ${SPEAKING_COLOUR}` : "0 0 0 2px #000, 0 0 0 2px rgba(0,0,0,0)";
}

/** A member's round avatar with the speaking ring and a muted or deafened badge. */
export function MemberAvatar({ member, size }: { member: DiscordMember; size: number }) {
  const [failed, setFailed] = useState<string | null>(null);
  const image = member.avatarUrl !== "" && failed !== member.avatarUrl;
  const badge = member.deafened || member.muted;
  return (
    <div
      className="member-avatar"
      data-speaking={member.speaking || undefined}
      style={{ width: size, height: size, boxShadow: speakingRing(member.speaking) }}
    >
      <div className="member-avatar-face" style={{ opacity: member.deafened ? 0.45 : 1, fontSize: size * 0.42 }}>
        {image ? (
          <img src={member.avatarUrl} alt="" draggable={false} onError={() => setFailed(member.avatarUrl)} />
        ) : (
          <span aria-hidden="true">{Array.from(member.name)[0]?.toLocaleUpperCase(uiLocale()) ?? ""}</span>
        )}
      </div>
      {badge && (
        <div className="member-avatar-badge" style={{ width: size / 2, height: size / 2 }}>
          {member.deafened ? <HeadphonesIcon size={size * 0.34} deafened /> : <MicIcon size={size * 0.34} muted />}
        </div>
      )}
    </div>
  );
}

/** The voice channel in the bar: glyph, channel, own mute, then up to four avatars and the rest counted. */
export function DiscordCompact({ channel, selfMute }: { channel: DiscordChannel; selfMute: boolean }) {
  const { shown, more } = compactMembers(channel.members);
  return (
    <div className="row compact-row discord-compact">
      <BrandGlyph brand="discord" size={17} />
      <span className="discord-compact-name compact-row-title">{channel.name}</span>
      {selfMute && (
        <span className="discord-self-muted" title={localized("Muted", "Susturuldu")}>
          <MicIcon size={14} muted />
        </span>
      )}
      <div className="row discord-compact-members">
        {shown.map((m, i) => (
          <div key={m.id || i} className="discord-compact-avatar" style={{ zIndex: shown.length - i }}>
            <MemberAvatar member={m} size={20} />
          </div>
        ))}
        {more > 0 && <span className="discord-compact-more tabular">+{more}</span>}
      </div>
    </div>
  );
}

const peopleText = (n: number) => `${n}${localized(" people", " kişi")}`;

export type DiscordDetailProps = {
  channel: DiscordChannel;
  selfMute: boolean;
  selfDeaf: boolean;
  canControl: boolean;
  command(action: DiscordAction): void;
};

function VoiceButton({ action, active, label, icon, command }: { action: DiscordAction; active: boolean; label: string; icon: ReactNode; command(a: DiscordAction): void }) {
  return (
    <button
      type="button"
      className={active ? "btn red discord-btn" : "btn discord-btn"}
      title={label}
      aria-pressed={action === "leave" ? undefined : active}
      data-action={action}
      onClick={(e) => {
        e.stopPropagation();
        command(action);
      }}
    >
      {icon}
      <span>{label}</span>
    </button>
  );
}

// Members fade and scale in and out, and the others move to their new places, on one timing.
const memberTiming = { duration: 0.2 } as const;

/** The voice channel at the top of the panel: server and channel, the members, and the voice buttons. */
export function DiscordDetail({ channel, selfMute, selfDeaf, canControl, command }: DiscordDetailProps) {
  // The server's own name is in no particular language: upper-cased without the page's locale.
  const server = channel.guildName ?? localized("Private call", "Özel arama");
  const muteLabel = selfMute ? localized("Unmute", "Mikrofonu aç") : localized("Mute", "Sustur");
  const deafLabel = selfDeaf ? localized("Undeafen", "Sesi aç") : localized("Deafen", "Sağırlaştır");
  const slide = useMoveSlide<HTMLDivElement>(memberTiming);
  return (
    <div className="discord-detail">
      <div className="row discord-detail-head">
        <div className="discord-tile">
          <BrandGlyph brand="discord" size={24} />
        </div>
        <div className="discord-detail-text">
          <div className="discord-detail-server">{server.toUpperCase()}</div>
          <div className="discord-detail-channel">{`🔊 ${channel.name}`}</div>
        </div>
        <div className="discord-detail-count tabular">{peopleText(channel.members.length)}</div>
      </div>
      {slide.measure}
      <div className="discord-members" ref={slide.box}>
        {slide.presence(
          <AnimatePresence initial={false}>
            {channel.members.map((member, i) => (
              <m.div
                key={member.id || `#${i}`}
                {...slide.slot(member.id || `#${i}`)}
                className="discord-member"
                data-member={member.id}
                initial={{ opacity: 0, scale: 0.8 }}
                animate={{ opacity: 1, scale: 1 }}
                exit={{ opacity: 0, scale: 0.8 }}
                transition={memberTiming}
              >
                <MemberAvatar member={member} size={40} />
                <span className={member.speaking ? "discord-member-name speaking" : "discord-member-name"} style={{ fontWeight: member.isSelf ? 650 : 500 }}>
                  {member.name}
                </span>
              </m.div>
            ))}
          </AnimatePresence>,
        )}
      </div>
      {canControl && (
        <div className="row discord-buttons" onClick={(e) => e.stopPropagation()}>
          <VoiceButton action="mute" active={selfMute} label={muteLabel} icon={<MicIcon size={18} muted={selfMute} />} command={command} />
          <VoiceButton action="deaf" active={selfDeaf} label={deafLabel} icon={<HeadphonesIcon size={18} deafened={selfDeaf} />} command={command} />
          <VoiceButton action="leave" active label={localized("Leave", "Ayrıl")} icon={<LeaveIcon size={18} />} command={command} />
        </div>
      )}
    </div>
  );
}
