import type { ReactNode } from "react";

// The voice icons: line drawings on a 24-unit square in the current colour, struck through when
// that part of the voice is off.

function VoiceIcon({ size, struck, children }: { size: number; struck: boolean; children: ReactNode }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} fill="none" stroke="currentColor" strokeWidth={2.2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
      {struck && <path d="M4 4l16 16" />}
    </svg>
  );
}

export function MicIcon({ size = 14, muted }: { size?: number; muted: boolean }) {
  return (
    <VoiceIcon size={size} struck={muted}>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21" />
    </VoiceIcon>
  );
}

export function HeadphonesIcon({ size = 14, deafened }: { size?: number; deafened: boolean }) {
  return (
    <VoiceIcon size={size} struck={deafened}>
      <path d="M4 15v-3a8 8 0 0 1 16 0v3" />
      <rect x="3.5" y="14" width="4.5" height="6.5" rx="1.8" />
      <rect x="16" y="14" width="4.5" height="6.5" rx="1.8" />
    </VoiceIcon>
  );
}

/** An arrow leaving a door. */
export function LeaveIcon({ size = 18 }: { size?: number }) {
  return (
    <VoiceIcon size={size} struck={false}>
      <path d="M10 4H6.5A1.5 1.5 0 0 0 5 5.5v13A1.5 1.5 0 0 0 6.5 20H10" />
      <path d="M14 8l4 4-4 4M18 12H9.5" />
    </VoiceIcon>
  );
}
