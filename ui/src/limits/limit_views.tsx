import { m } from "framer-motion";
import { Fragment } from "react";
import { localized } from "../lang";
import { BrandGlyph, type Brand } from "../theme/brand_glyph";
import { formatPercent } from "../theme/format";
import type { AlertSource, LimitAlert } from "./alerts";
import { CLAUDE_BASE, CODEX_BASE, formatAgo, formatTimeLeft, formatTokens, usageColor } from "./format";
import type { LimitsRecord } from "./limits";
import "./limits.css";

export const CODEX_STALE_MS = 3_600_000;

const baseColour: Record<AlertSource, string> = { claude: CLAUDE_BASE, codex: CODEX_BASE };
const sourceName: Record<AlertSource, string> = { claude: "Claude", codex: "Codex" };

const RING_R = 19;
const RING_C = 2 * Math.PI * RING_R;
const ringSpring = { type: "spring", stiffness: 90, damping: 20 } as const;

const clampUsed = (used: number) => (Number.isFinite(used) ? Math.min(1, Math.max(0, used)) : 0);

/** A usage ring starting at the top, with the percentage in its centre. */
export function LimitRing({ used, colour, size = 46 }: { used: number; colour: string; size?: number }) {
  const p = clampUsed(used);
  return (
    <div className="limit-ring" style={{ width: size, height: size }}>
      <svg viewBox="0 0 46 46" width={size} height={size} style={{ transform: "rotate(-90deg)" }} aria-hidden="true">
        <circle cx="23" cy="23" r={RING_R} fill="none" stroke="rgba(118,118,128,0.3)" strokeWidth="4" />
        <m.circle
          className="limit-ring-arc"
          cx="23"
          cy="23"
          r={RING_R}
          fill="none"
          stroke={colour}
          strokeWidth="4"
          strokeLinecap="round"
          strokeDasharray={RING_C}
          initial={{ strokeDashoffset: RING_C }}
          animate={{ strokeDashoffset: RING_C * (1 - p) }}
          transition={ringSpring}
          // A zero-length arc would still draw its round caps as a dot.
          strokeOpacity={p === 0 ? 0 : 1}
        />
      </svg>
      <div className="limit-ring-text tabular" style={{ fontSize: Math.round(0.26 * size) }}>
        {`${Math.round(p * 100)}%`}
      </div>
    </div>
  );
}

export type LimitCardProps = {
  name: string;
  source: AlertSource;
  used: number | null;
  lines: string[];
  badge?: string;
  tooltip?: string;
  stale?: boolean;
};

/** A card line whose parts (split at " · ") stay whole: where the half-width card cannot hold
 * the line, it breaks after a separator instead of losing its end (the reset time's age). */
function LineParts({ line }: { line: string }) {
  const parts = line.split(" · ");
  return parts.map((part, i) => (
    <Fragment key={i}>
      {i > 0 && " "}
      <span className="limit-card-part">{i < parts.length - 1 ? `${part} ·` : part}</span>
    </Fragment>
  ));
}

export function LimitCard({ name, source, used, lines, badge, tooltip, stale = false }: LimitCardProps) {
  return (
    <div className="limit-card row" data-source={source} data-stale={stale ? "true" : "false"} title={tooltip} style={{ opacity: stale ? 0.55 : 1 }}>
      {used === null ? (
        <div className="limit-ring-empty" />
      ) : (
        <LimitRing used={used} colour={usageColor(used, baseColour[source])} />
      )}
      <div className="limit-card-text">
        <div className="limit-card-head row">
          <BrandGlyph brand={source as Brand} size={13} />
          <span className="limit-card-name">{name}</span>
          {badge && <span className="limit-card-badge">{badge}</span>}
        </div>
        {lines.map((line, i) => (
          <div key={i} className="limit-card-line" title={line}>
            <LineParts line={line} />
          </div>
        ))}
      </div>
    </div>
  );
}

const noData = () => localized("No usage data", "Kullanım verisi yok");
const weeklyText = (used: number) => `${localized("Weekly", "Haftalık")} ${formatPercent(used)}`;

function claudeCard(limits: LimitsRecord, now: number): LimitCardProps {
  const c = limits.claude;
  if (!c) return { name: "Claude", source: "claude", used: null, lines: [noData()] };
  const estimate = c.source === "estimate";
  const tooltip = estimate
    ? localized(
        "Not your real quota: tokens used in the last 5 hours compared with your busiest past 5-hour window. Add the key of your Claude web account under Settings → AI limits to see the real percentage.",
        "Gerçek hesap kotası değil: son 5 saatte harcanan token, en yoğun geçmiş 5 saatlik pencerene oranlanır. Gerçek yüzdeyi görmek için Ayarlar → AI limitleri bölümünde Claude web hesabının anahtarını ekle.",
      )
    : localized("The real usage of your Claude web account.", "Claude web hesabının gerçek kullanımı.");
  const first = c.resetsAt !== null ? `↻ ${formatTimeLeft(c.resetsAt, now)}` : localized("No active window", "Aktif pencere yok");
  const second = c.weekly
    ? weeklyText(c.weekly.used)
    : `${formatTokens(c.blockTokens)} · ${localized("week", "hafta")} ${formatTokens(c.weekTokens)}`;
  const card: LimitCardProps = { name: "Claude", source: "claude", used: c.blockRatio, lines: [first, second], tooltip };
  if (estimate) card.badge = localized("estimate", "tahmini");
  return card;
}

function codexCard(limits: LimitsRecord, now: number): LimitCardProps {
  const tooltip = localized(
    "Latest value from Codex session logs. Only updates while you use Codex.",
    "Codex oturum kayıtlarındaki son değer. Codex kullanılmadıkça güncellenmez.",
  );
  const c = limits.codex;
  if (!c) return { name: "Codex", source: "codex", used: null, lines: [noData()], tooltip };
  return {
    name: "Codex",
    source: "codex",
    used: c.fiveHour.used,
    lines: [`↻ ${formatTimeLeft(c.fiveHour.resetsAt, now)} · ${formatAgo(c.updatedAt, now)}`, weeklyText(c.weekly.used)],
    tooltip,
    stale: now - c.updatedAt > CODEX_STALE_MS,
  };
}

/** The AI tab's limits: a Claude and a Codex card side by side. */
export function LimitsSection({ limits, now }: { limits: LimitsRecord; now: number }) {
  return (
    <div className="limits-section">
      <div className="section-label">{localized("Limits · 5 hours", "Limitler · 5 saat")}</div>
      <div className="limit-cards row">
        <LimitCard {...claudeCard(limits, now)} />
        <LimitCard {...codexCard(limits, now)} />
      </div>
    </div>
  );
}

/** The limit alert that takes the island. */
export function LimitAlertPill({ alert, now }: { alert: LimitAlert; now: number }) {
  const careful = alert.threshold && Math.round(alert.used * 100) >= 90;
  const colour = usageColor(alert.used, baseColour[alert.source]);
  const left = alert.resetsAt !== null ? formatTimeLeft(alert.resetsAt, now) : null;
  const reset =
    left !== null ? localized(`↻ resets in ${left}`, `↻ ${left} sonra yenilenir`) : localized("5-hour window", "5 saatlik pencere");
  const estimate = alert.source === "claude" && alert.estimate ? localized(" · estimate", " · tahmini") : "";
  return (
    <div className="limit-alert row" data-source={alert.source}>
      <m.div
        className="limit-alert-glyph"
        initial={{ scale: 0.4, rotate: -30 }}
        animate={{ scale: 1, rotate: 0 }}
        transition={{ type: "spring", stiffness: 400, damping: 14 }}
      >
        <BrandGlyph brand={alert.source} size={20} />
      </m.div>
      <div className="limit-alert-text">
        <div className="limit-alert-title">
          {`${sourceName[alert.source]}${localized(" limit", " limiti")} `}
          <span style={{ color: colour }}>{formatPercent(alert.used)}</span>
          {careful && localized(" · careful!", " · dikkat!")}
        </div>
        <div className="limit-alert-sub">{reset + estimate}</div>
      </div>
      <LimitRing used={alert.used} colour={colour} size={34} />
    </div>
  );
}
