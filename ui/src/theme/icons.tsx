import type { ReactNode, SVGProps } from "react";

// Line icons on a 24-unit square, stroked in the current colour with round ends and joins.

type IconProps = { size?: number } & Omit<SVGProps<SVGSVGElement>, "width" | "height">;

function Icon({ size, children, strokeWidth = 2.2, ...rest }: IconProps & { size: number; children: ReactNode }) {
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...rest}
    >
      {children}
    </svg>
  );
}

export function PlayIcon({ size = 18, ...rest }: IconProps) {
  return (
    <Icon size={size} {...rest}>
      <path d="M7 4.8v14.4a1 1 0 0 0 1.5.86l12-7.2a1 1 0 0 0 0-1.72l-12-7.2A1 1 0 0 0 7 4.8Z" fill="currentColor" stroke="none" />
    </Icon>
  );
}

export function PauseIcon({ size = 18, ...rest }: IconProps) {
  return (
    <Icon size={size} {...rest}>
      <rect x="5.5" y="4" width="4.5" height="16" rx="1.6" fill="currentColor" stroke="none" />
      <rect x="14" y="4" width="4.5" height="16" rx="1.6" fill="currentColor" stroke="none" />
    </Icon>
  );
}

const skipMarks = (
  <>
    <path d="M4 6.2v11.6a1 1 0 0 0 1.56.83L14 12.83a1 1 0 0 0 0-1.66L5.56 5.37A1 1 0 0 0 4 6.2Z" fill="currentColor" stroke="none" />
    <rect x="16" y="5" width="3.4" height="14" rx="1.4" fill="currentColor" stroke="none" />
  </>
);

export function NextIcon({ size = 18, ...rest }: IconProps) {
  return (
    <Icon size={size} {...rest}>
      {skipMarks}
    </Icon>
  );
}

// Mirrored inside the drawing: a transform on the outer <svg> element is not applied by every
// engine (WebKitGTK ignores it).
export function PreviousIcon({ size = 18, ...rest }: IconProps) {
  return (
    <Icon size={size} {...rest}>
      <g transform="matrix(-1 0 0 1 24 0)">{skipMarks}</g>
    </Icon>
  );
}

export function CloseIcon({ size = 16, ...rest }: IconProps) {
  return (
    <Icon size={size} strokeWidth={2.6} {...rest}>
      <path d="M6 6l12 12M18 6 6 18" />
    </Icon>
  );
}

export function TimerIcon({ size = 16, ...rest }: IconProps) {
  return (
    <Icon size={size} {...rest}>
      <circle cx="12" cy="13.5" r="7.5" />
      <path d="M12 13.5V10M10 2.5h4M18.5 6.5l1.5-1.5" />
    </Icon>
  );
}

export function BellIcon({ size = 16, ...rest }: IconProps) {
  return (
    <Icon size={size} {...rest}>
      <path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15Z" />
      <path d="M10 20.5a2.2 2.2 0 0 0 4 0" />
    </Icon>
  );
}

export function LyricsIcon({ size = 16, ...rest }: IconProps) {
  return (
    <Icon size={size} {...rest}>
      <path d="M4 6h10M4 11h10M4 16h6" />
      <path d="M17 18.5V8.5l4-1" />
      <circle cx="15.5" cy="18.5" r="1.8" />
    </Icon>
  );
}

export function MusicIcon({ size = 16, ...rest }: IconProps) {
  return (
    <Icon size={size} {...rest}>
      <path d="M9 18V5.5l11-2V16" />
      <circle cx="6.5" cy="18" r="2.5" />
      <circle cx="17.5" cy="16" r="2.5" />
    </Icon>
  );
}
