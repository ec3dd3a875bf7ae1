import type { ReactNode } from "react";

export type ListRowProps = {
  icon: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  controls?: ReactNode;
};

export function ListRow({ icon, title, subtitle, controls }: ListRowProps) {
  return (
    <div className="list-row">
      <div className="row-icon">{icon}</div>
      <div className="list-row-text">
        <div className="list-row-title">{title}</div>
        {subtitle != null && subtitle !== "" && <div className="list-row-subtitle">{subtitle}</div>}
      </div>
      {controls != null && (
        <div className="list-row-controls" onClick={(e) => e.stopPropagation()}>
          {controls}
        </div>
      )}
    </div>
  );
}
