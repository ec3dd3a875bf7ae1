import { m } from "framer-motion";
import { useEffect, useState, type ReactNode } from "react";
import { localized } from "../lang";
import { useThumb } from "../theme/slide";
import "./controls.css";

// The row and control components of the settings view and the setup cards.

export function SettingsSection({ title, subtitle, showTitle = false }: { title?: ReactNode; subtitle?: ReactNode; showTitle?: boolean }) {
  const hasTitle = showTitle && title != null && title !== "";
  const hasSubtitle = subtitle != null && subtitle !== "";
  if (!hasTitle && !hasSubtitle) return null;
  return (
    <div className="sw-section">
      {hasTitle && <div className="sw-title">{title}</div>}
      {hasSubtitle && <div className="sw-subtitle">{subtitle}</div>}
    </div>
  );
}

export function SettingsGroup({ title, children }: { title?: ReactNode; children: ReactNode }) {
  return (
    <div className="sw-group-wrap">
      {title != null && title !== "" && <div className="sw-group-title">{title}</div>}
      <div className="sw-group">{children}</div>
    </div>
  );
}

export type SettingsRowProps = {
  icon?: ReactNode;
  label: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
};

export function SettingsRow({ icon, label, description, children }: SettingsRowProps) {
  return (
    <div className="sw-row">
      {icon != null && <div className="sw-row-icon">{icon}</div>}
      <div className="sw-row-text">
        <div className="sw-row-label">{label}</div>
        {description != null && description !== "" && <div className="sw-row-desc">{description}</div>}
      </div>
      {children != null && <div className="sw-row-controls">{children}</div>}
    </div>
  );
}

export type SwitchProps = {
  value: boolean;
  onChange(next: boolean): void;
  label?: string;
  disabled?: boolean;
};

export function Switch({ value, onChange, label, disabled = false }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={value}
      aria-label={label}
      disabled={disabled}
      className={value ? "sw-switch on" : "sw-switch"}
      onClick={() => onChange(!value)}
    >
      <m.span
        className="sw-switch-knob"
        initial={false}
        animate={{ left: value ? 20 : 2 }}
        transition={{ type: "spring", stiffness: 600, damping: 34 }}
      />
    </button>
  );
}

export type SegmentedOption<T> = { value: T; label: ReactNode };

export type SegmentedProps<T> = {
  options: SegmentedOption<T>[];
  value: unknown;
  onChange(next: T): void;
  label?: string;
};

const segmentedSpring = { type: "spring", stiffness: 500, damping: 38 } as const;

/** Option buttons with a sliding thumb behind the active one; a value not offered leaves none active. */
export function Segmented<T>({ options, value, onChange, label }: SegmentedProps<T>) {
  const activeIndex = options.findIndex((o) => Object.is(o.value, value));
  const thumb = useThumb(activeIndex, segmentedSpring);
  return (
    <div className="sw-seg" role="radiogroup" aria-label={label}>
      {options.map((o, i) => {
        const active = Object.is(o.value, value);
        return (
          <button
            key={i}
            type="button"
            role="radio"
            aria-checked={active}
            className={active ? "sw-seg-option active" : "sw-seg-option"}
            onClick={() => onChange(o.value)}
          >
            {i === activeIndex && <m.span ref={thumb.ref} className="sw-seg-active" style={thumb.style} />}
            <span className="sw-seg-label">{o.label}</span>
          </button>
        );
      })}
    </div>
  );
}

export const COPIED_MS = 1200;

/** Copies a fixed text; reads "Copied" for a moment, only when the clipboard took it. */
export function CopyChip({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
    if (!clipboard) return;
    clipboard.writeText(text).then(
      () => setCopied(true),
      () => {},
    );
  };
  return (
    <button type="button" className={copied ? "sw-chip copy-chip on" : "sw-chip copy-chip"} onClick={copy}>
      {copied ? localized("Copied", "Kopyalandı") : localized("Copy", "Kopyala")}
    </button>
  );
}
