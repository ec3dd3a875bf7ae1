import { m } from "framer-motion";
import type { ReactNode } from "react";
import { useThumb } from "../theme/slide";

export type SegOption<T extends string> = { value: T; label: ReactNode };

export type SegControlProps<T extends string> = {
  options: readonly SegOption<T>[];
  value: T | string;
  onChange(value: T): void;
  /** Tabs switch views; radios choose a value. */
  role: "tab" | "radio";
  label?: string;
  /** Buttons share the full width equally. */
  full?: boolean;
};

export const thumbSpring = { type: "spring", stiffness: 500, damping: 40 } as const;

/** A segmented control (class `seg`) whose selected button carries one shared, springing thumb. */
export function SegControl<T extends string>({ options, value, onChange, role, label, full = false }: SegControlProps<T>) {
  const thumb = useThumb(value, thumbSpring);
  return (
    <div className={full ? "seg seg-full" : "seg"} role={role === "tab" ? "tablist" : "radiogroup"} aria-label={label}>
      {options.map((o) => {
        const active = o.value === value;
        const state = role === "tab" ? { "aria-selected": active } : { "aria-checked": active };
        return (
          <button key={o.value} type="button" role={role} {...state} data-value={o.value} onClick={() => onChange(o.value)}>
            {active && <m.span ref={thumb.ref} className="seg-thumb" style={thumb.style} />}
            <span>{o.label}</span>
          </button>
        );
      })}
    </div>
  );
}
