import { m } from "framer-motion";
import type { ReactNode } from "react";
import { ListRow } from "../theme/list_row";
import { useMoveSlide } from "../theme/slide";
import type { Activity } from "./activity";
import "./activities.css";

/** The Activities tab: the first activity's detail, then the others as rows that pin on a click. */
export function ActivitiesTab({ ordered, pick }: { ordered: readonly Activity[]; pick(id: Activity["id"]): void }) {
  const [first, ...rest] = ordered;
  if (!first) return null;
  return (
    <div className="activities-tab">
      <div key={first.id}>{first.detail}</div>
      <ActivityRowList rows={rest.map((a) => ({ id: a.id, row: <ListRow {...a.row} />, pick: () => pick(a.id) }))} />
    </div>
  );
}

// A moved row glides 0.45 s on a curve that starts quickly and settles gently.
const rowMove = { duration: 0.45, ease: [0.4, 0, 0.1, 1] } as const;

export function ActivityRowList({ rows }: { rows: { id: string; row: ReactNode; pick(): void }[] }) {
  const slide = useMoveSlide<HTMLDivElement>(rowMove);
  if (!rows.length) return null;
  return (
    <div className="activity-rows">
      {slide.measure}
      <div className="activity-rows-box" ref={slide.box}>
        {rows.map((r) => (
          <m.div
            key={r.id}
            {...slide.slot(r.id)}
            className="activity-row"
            data-activity={r.id}
            role="button"
            tabIndex={0}
            onClick={r.pick}
            onKeyDown={(e) => {
              // Keys on the row's own controls are theirs.
              if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
              e.preventDefault();
              r.pick();
            }}
          >
            {r.row}
          </m.div>
        ))}
      </div>
    </div>
  );
}
