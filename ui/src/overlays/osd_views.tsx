import { m } from "framer-motion";
import { useRef, type PointerEvent as ReactPointerEvent } from "react";
import { invoke } from "../bridge";
import { localized } from "../lang";
import { batteryColour, levelFromPointer, LOCK_LABELS, volumeText, waveOpacities, type Indicator, type LockKey } from "./osd";
import "./overlays.css";

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

function SpeakerIcon({ level, muted }: { level: number; muted: boolean }) {
  const [small, large] = waveOpacities(level);
  return (
    <svg viewBox="0 0 24 24" width={18} height={18} fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M4 9.2h3.2L12 5v14l-4.8-4.2H4a1 1 0 0 1-1-1V10.2a1 1 0 0 1 1-1Z" fill="currentColor" stroke="none" />
      {muted ? (
        <path d="M16 9.5l5 5M21 9.5l-5 5" />
      ) : (
        <>
          <path d="M15.2 9.4a3.8 3.8 0 0 1 0 5.2" opacity={small} />
          <path d="M18 6.8a7.6 7.6 0 0 1 0 10.4" opacity={large} />
        </>
      )}
    </svg>
  );
}

/** The volume indicator: the bar can be dragged to set the level, which the native side applies. */
export function VolumeOsd({ level, muted, hold }: { level: number; muted: boolean; hold(): void }) {
  const track = useRef<HTMLDivElement>(null);
  const shown = muted ? 0 : level;
  const set = (x: number) => {
    const rect = track.current?.getBoundingClientRect();
    if (!rect) return;
    hold();
    invoke("set_volume", { level: levelFromPointer(x, rect.left, rect.width) }).catch(() => {});
  };
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    set(e.clientX);
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    if ((e.buttons & 1) === 0) return;
    set(e.clientX);
  };
  return (
    <div className="osd osd-volume row" onClick={stop}>
      <m.span
        key={`${muted}-${Math.round(level * 20)}`}
        className="osd-icon"
        initial={{ scale: 0.86 }}
        animate={{ scale: 1 }}
        transition={{ type: "spring", stiffness: 700, damping: 16 }}
      >
        <SpeakerIcon level={level} muted={muted} />
      </m.span>
      <div className="osd-bar-hit" data-testid="volume-bar" onPointerDown={down} onPointerMove={move}>
        <div className="osd-bar-track" ref={track}>
          <m.div
            className={muted ? "osd-bar-fill muted" : "osd-bar-fill"}
            initial={false}
            animate={{ width: `${shown * 100}%` }}
            transition={{ type: "spring", stiffness: 500, damping: 40 }}
          />
        </div>
      </div>
      <span className="osd-value tabular">{volumeText(level, muted)}</span>
    </div>
  );
}

const iconSpring = { type: "spring", stiffness: 520, damping: 24 } as const;

function LockIcon({ which, on }: { which: LockKey; on: boolean }) {
  const fill = on ? "#fff" : "transparent";
  if (which === "num") {
    return (
      <svg viewBox="0 0 20 20" width={20} height={20} aria-hidden="true">
        {[0, 1, 2].flatMap((row) =>
          [0, 1, 2].map((col) => (
            <m.rect
              key={`${row}${col}`}
              x={2.5 + col * 6}
              y={2.5 + row * 6}
              width={5}
              height={5}
              rx={1.3}
              stroke="#fff"
              strokeWidth={1.1}
              initial={{ fill: on ? "rgba(255,255,255,0)" : "#fff" }}
              animate={{ fill: on ? "#fff" : "rgba(255,255,255,0)" }}
              transition={{ duration: 0.18, delay: 0.035 * (row + col) }}
            />
          )),
        )}
      </svg>
    );
  }
  if (which === "scroll") {
    return (
      <svg viewBox="0 0 20 20" width={20} height={20} fill="none" stroke="#fff" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
        <rect x={4} y={2.5} width={12} height={15} rx={3} fill={on ? "rgba(255,255,255,0.18)" : "none"} />
        <m.path
          d="M10 6.5v6M7.5 10.5 10 13l2.5-2.5"
          initial={{ y: on ? 0 : -2 }}
          animate={on ? { y: [0, 2, 0] } : { y: 0 }}
          transition={{ duration: 0.5 }}
        />
      </svg>
    );
  }
  return (
    <svg viewBox="0 0 20 20" width={20} height={20} stroke="#fff" strokeWidth={1.6} strokeLinejoin="round" strokeLinecap="round" aria-hidden="true">
      <path d="M10 2.8 3.6 9.6h3.6v4h5.6v-4h3.6Z" fill={fill} />
      <path d="M7.2 16.6h5.6" fill="none" />
    </svg>
  );
}

/** A lock key's indicator; the caller recreates it when `on` flips, so it enters from the old state. */
export function LockKeyOsd({ which, on }: { which: LockKey; on: boolean }) {
  return (
    <div className="osd osd-lock row" data-on={on}>
      <m.span
        className="osd-icon"
        initial={on ? { y: 5, scale: 0.8 } : { y: -4, scale: 1.05 }}
        animate={{ y: 0, scale: 1 }}
        transition={iconSpring}
      >
        <LockIcon which={which} on={on} />
      </m.span>
      <span className={on ? "osd-label" : "osd-label off"}>{LOCK_LABELS[which]}</span>
      <m.span
        className="osd-switch"
        initial={{ background: on ? "rgba(120,120,128,0.32)" : "#30d158" }}
        animate={{ background: on ? "#30d158" : "rgba(120,120,128,0.32)" }}
        transition={{ duration: 0.22 }}
      >
        <m.span
          className="osd-knob"
          initial={{ x: on ? 0 : 14 }}
          animate={{ x: on ? 14 : 0 }}
          transition={{ ...iconSpring, delay: 0.05 }}
        />
      </m.span>
    </div>
  );
}

/** Plugging in or unplugging the charger. */
export function BatteryOsd({ percent, charging }: { percent: number; charging: boolean }) {
  const colour = batteryColour(percent, charging);
  return (
    <div className="osd osd-battery row">
      <span className="osd-battery-glyph" style={{ color: colour }}>
        <span className="osd-battery-body">
          <m.span
            className="osd-battery-fill"
            initial={{ width: 0 }}
            animate={{ width: (percent / 100) * 18 }}
            transition={{ duration: 0.6 }}
          />
          {charging && (
            <m.svg
              className="osd-bolt"
              viewBox="0 0 10 12"
              width={8}
              height={10}
              initial={{ scale: 0, opacity: 0 }}
              animate={{ scale: 1, opacity: 1 }}
              transition={{ ...iconSpring, delay: 0.35 }}
              aria-hidden="true"
            >
              <path d="M6 0 1 7h3l-1 5 5-7H5Z" fill="#fff" />
            </m.svg>
          )}
        </span>
        <span className="osd-battery-cap" />
      </span>
      <span className="osd-label">{charging ? localized("Charging", "Şarj oluyor") : localized("Unplugged", "Şarjdan çıkarıldı")}</span>
      <span className="osd-value tabular" style={{ color: colour }}>
        %{percent}
      </span>
    </div>
  );
}

/** The view for the indicator's kind. */
export function OsdView({ indicator, hold }: { indicator: Indicator; hold(): void }) {
  switch (indicator.kind) {
    case "volume":
      return <VolumeOsd level={indicator.level} muted={indicator.muted} hold={hold} />;
    case "lock":
      return <LockKeyOsd key={`${indicator.key}-${indicator.on}`} which={indicator.key} on={indicator.on} />;
    case "battery":
      return <BatteryOsd percent={indicator.percent} charging={indicator.charging} />;
  }
}
