import { m } from "framer-motion";
import type { ReactNode } from "react";
import type { SetupInfo } from "../boot";
import { localized, useDocumentLanguage } from "../lang";
import { Segmented, SettingsGroup, SettingsRow, Switch } from "../settings/controls";
import { useClockStore } from "../island/clock";
import { IdleClock } from "../island/clock_views";
import { IslandStage } from "../island/island_stage";
import type { IslandView } from "../island/view";
import { textWidth } from "../media/sizing";
import { BrandGlyph } from "../theme/brand_glyph";
import { BellIcon, MusicIcon } from "../theme/icons";
import { usePhaseDelay } from "../theme/phase";
import { useSetupFlow, type SetupFlowState } from "./flow";
import { installBadge, setupTiles, stepText, tileOn, type TileId } from "./tiles";
import "./setup.css";
import { WeatherIcon } from "../weather/weather_views";

function ThreeDots() {
  return (
    <div className="setup-dots">
      {[0, 1, 2].map((i) => (
        <m.span
          key={i}
          animate={{ opacity: [0.3, 1, 0.3] }}
          transition={{ duration: 0.9, repeat: Infinity, delay: i * 0.15, ease: "easeInOut" }}
        />
      ))}
    </div>
  );
}

function SetupHero({ title, subtitle }: { title: ReactNode; subtitle?: ReactNode }) {
  return (
    <div className="setup-hero">
      <m.div
        className="setup-hero-pill"
        initial={{ width: 22 }}
        animate={{ width: 58 }}
        transition={{ type: "spring", stiffness: 240, damping: 14, delay: 0.25 }}
      />
      <m.div
        className="setup-hero-title"
        initial={{ opacity: 0, y: 6 }}
        animate={{ opacity: 1, y: 0 }}
        transition={{ delay: 0.12, duration: 0.3 }}
      >
        {title}
      </m.div>
      {subtitle != null && (
        <m.div className="setup-hero-sub" initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={{ delay: 0.2, duration: 0.3 }}>
          {subtitle}
        </m.div>
      )}
    </div>
  );
}

function Actions({ children }: { children: ReactNode }) {
  return <div className="setup-actions">{children}</div>;
}

function StepDots({ current }: { current: 0 | 1 }) {
  return (
    <div className="setup-step-dots">
      {[0, 1].map((i) => (
        <span key={i} className={i === current ? "current" : undefined} />
      ))}
    </div>
  );
}

function InstallCard({ f }: { f: SetupFlowState }) {
  const { version, installed, dir } = f.info;
  const badge = installBadge(installed, version);
  const primary = f.firstInstall
    ? localized("Continue", "Devam")
    : installed === version
      ? localized("Reinstall", "Yeniden yükle")
      : localized("Update", "Güncelle");
  return (
    <div className="setup-card">
      <SetupHero title="Tavrel" subtitle={`v${version}`} />
      <div className="setup-desc">
        {localized(
          "A small island at the top of your screen: the time and weather, what's playing, Claude Code, Discord, Steam and timers.",
          "Ekranının üstünde küçük bir ada: saat ve hava, çalan şarkı, Claude Code, Discord, Steam ve zamanlayıcılar.",
        )}
      </div>
      {badge && <div className="setup-badge">{badge}</div>}
      <SettingsGroup>
        <SettingsRow label={localized("Language", "Dil")}>
          <Segmented
            label={localized("Language", "Dil")}
            options={[
              { value: "en", label: "English" },
              { value: "tr", label: "Türkçe" },
            ]}
            value={f.language}
            onChange={f.setLanguage}
          />
        </SettingsRow>
        <SettingsRow
          label={localized("Start with Windows", "Windows ile başlat")}
          description={localized("Opens when you sign in.", "Oturum açınca kendiliğinden açılır.")}
        >
          <Switch label={localized("Start with Windows", "Windows ile başlat")} value={f.autostart} onChange={f.setAutostart} />
        </SettingsRow>
        <SettingsRow label={localized("Location", "Konum")} description={<span className="setup-dir">{dir}</span>} />
      </SettingsGroup>
      <Actions>
        <button type="button" className="setup-btn" onClick={f.leave}>
          {localized("Cancel", "Vazgeç")}
        </button>
        <button
          type="button"
          className="setup-btn primary"
          onClick={() => (f.firstInstall ? f.setPhase("pick") : void f.go())}
        >
          {primary}
        </button>
      </Actions>
      {f.firstInstall && <StepDots current={0} />}
    </div>
  );
}

function SpeakerIcon({ size = 16 }: { size?: number }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4Z" />
      <path d="M15.5 9a4.2 4.2 0 0 1 0 6M18.5 6.5a8 8 0 0 1 0 11" />
    </svg>
  );
}

function KeyUpIcon({ size = 16 }: { size?: number }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M12 4 4.5 12H9v5h6v-5h4.5Z" />
      <path d="M9 20.5h6" />
    </svg>
  );
}

function LinesIcon({ size = 16 }: { size?: number }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" aria-hidden="true">
      <path d="M5 7h14M5 12h14M5 17h9" />
    </svg>
  );
}

function tileIcon(id: TileId, color: string): ReactNode {
  switch (id) {
    case "media":
      return <MusicIcon size={16} />;
    case "lyrics":
      return <LinesIcon />;
    case "claude":
      return <BrandGlyph brand="claude" size={17} color={color} />;
    case "limits":
      return <BrandGlyph brand="codex" size={17} color={color} />;
    case "discord":
      return <BrandGlyph brand="discord" size={17} color={color} />;
    case "steam":
      return <BrandGlyph brand="steam" size={17} color={color} />;
    case "weather":
      return <WeatherIcon kind="partly" size={16} still />;
    case "notifications":
      return <BellIcon size={16} />;
    case "volume":
      return <SpeakerIcon />;
    case "keys":
      return <KeyUpIcon />;
  }
}

function PickScreen({ f }: { f: SetupFlowState }) {
  return (
    <div className="setup-card">
      <div className="setup-pick-head">
        <div className="setup-pick-title">{localized("What should your bar show?", "Barında neler olsun?")}</div>
        <div className="setup-pick-sub">
          {localized(
            "Tap to turn on or off. You can change all of it later in Settings.",
            "Açıp kapatmak için dokun. Hepsini sonra Ayarlar'dan değiştirebilirsin.",
          )}
        </div>
      </div>
      <div className="setup-grid">
        {setupTiles.map((t, n) => {
          const on = tileOn(t.id, f.picks);
          return (
            <m.button
              key={t.id}
              type="button"
              aria-pressed={on}
              className={on ? "setup-tile on" : "setup-tile"}
              style={{ ["--tile" as string]: t.color }}
              initial={{ opacity: 0, y: 8 }}
              animate={{ opacity: 1, y: 0 }}
              whileTap={{ scale: 0.95 }}
              transition={{ type: "spring", stiffness: 400, damping: 30, delay: 0.05 + 0.03 * n }}
              onClick={() => f.flipTile(t.id)}
            >
              <span className="setup-tile-icon">{tileIcon(t.id, on ? t.color : "currentColor")}</span>
              <span className="setup-tile-text">
                <span className="setup-tile-label">{t.label()}</span>
                <span className="setup-tile-desc">{t.description()}</span>
              </span>
              <m.span
                className="setup-check"
                initial={false}
                animate={on ? { scale: 1, opacity: 1 } : { scale: 0.6, opacity: 0.35 }}
                transition={{ type: "spring", stiffness: 500, damping: 26 }}
              >
                {on && (
                  <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
                    <path d="M4.5 8.2 7 10.6l4.6-5" fill="none" stroke="#000" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
                  </svg>
                )}
              </m.span>
            </m.button>
          );
        })}
      </div>
      <Actions>
        <button type="button" className="setup-btn" onClick={() => f.setPhase("ask")}>
          {localized("Back", "Geri")}
        </button>
        <button type="button" className="setup-btn primary" onClick={() => void f.go()}>
          {localized("Install", "Yükle")}
        </button>
      </Actions>
      <StepDots current={1} />
    </div>
  );
}

function UninstallCard({ f }: { f: SetupFlowState }) {
  return (
    <div className="setup-card">
      <SetupHero title={localized("Uninstall Tavrel?", "Tavrel kaldırılsın mı?")} subtitle={localized("It will be removed from this PC.", "Bu bilgisayardan silinecek.")} />
      <SettingsGroup>
        <SettingsRow
          label={localized("Keep my settings", "Ayarlarımı sakla")}
          description={localized("Handy if you install it again later.", "İleride tekrar yüklersen kaldığın yerden devam edersin.")}
        >
          <Switch label={localized("Keep my settings", "Ayarlarımı sakla")} value={f.keepSettings} onChange={f.setKeepSettings} />
        </SettingsRow>
      </SettingsGroup>
      <Actions>
        <button type="button" className="setup-btn" onClick={f.leave}>
          {localized("Cancel", "Vazgeç")}
        </button>
        <button type="button" className="setup-btn danger" onClick={() => void f.go()}>
          {localized("Uninstall", "Kaldır")}
        </button>
      </Actions>
    </div>
  );
}

const RING_R = 14;
const RING_C = 2 * Math.PI * RING_R;

function SetupProgress({ f }: { f: SetupFlowState }) {
  const line = stepText(f.step, f.uninstall);
  const phase = usePhaseDelay();
  return (
    <div className="setup-progress">
      <svg viewBox="0 0 34 34" width="34" height="34" style={{ transform: "rotate(-90deg)", flex: "none" }} aria-hidden="true">
        <circle cx="17" cy="17" r={RING_R} fill="none" stroke="rgba(118,118,128,0.3)" strokeWidth="3.5" />
        <circle
          cx="17"
          cy="17"
          r={RING_R}
          fill="none"
          stroke="var(--blue)"
          strokeWidth="3.5"
          strokeLinecap="round"
          strokeDasharray={RING_C}
          strokeDashoffset={RING_C * (1 - Math.min(1, Math.max(0, f.progress)))}
        />
      </svg>
      <div className="setup-progress-text">
        <div className="setup-progress-title shimmer" style={{ animationDelay: phase }}>
          {f.uninstall ? localized("Uninstalling…", "Kaldırılıyor…") : localized("Installing…", "Yükleniyor…")}
        </div>
        <m.div key={line} className="setup-progress-step" initial={{ opacity: 0, y: 4 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.2 }}>
          {line || " "}
        </m.div>
      </div>
      <div className="setup-progress-value tabular">{Math.round(f.progress * 100)}</div>
    </div>
  );
}

function SetupDone({ f }: { f: SetupFlowState }) {
  return (
    <div className="setup-done">
      <svg viewBox="0 0 34 34" width="34" height="34" aria-hidden="true">
        <m.circle
          cx="17"
          cy="17"
          r="16"
          fill="var(--green)"
          initial={{ scale: 0.6 }}
          animate={{ scale: [0.6, 1.12, 1] }}
          transition={{ duration: 0.5 }}
          style={{ originX: "50%", originY: "50%" }}
        />
        <m.path
          d="M10.5 17.5l4.2 4.2 8.8-9"
          fill="none"
          stroke="#000"
          strokeWidth="3"
          strokeLinecap="round"
          strokeLinejoin="round"
          initial={{ pathLength: 0 }}
          animate={{ pathLength: 1 }}
          transition={{ duration: 0.35, delay: 0.2 }}
        />
      </svg>
      <div>
        <div className="setup-done-title">
          {f.uninstall ? localized("Tavrel removed", "Tavrel kaldırıldı") : localized("Tavrel is ready", "Tavrel hazır")}
        </div>
        <div className="setup-done-sub">
          {f.uninstall ? localized("See you around", "Görüşmek üzere") : localized("Opening…", "Açılıyor…")}
        </div>
      </div>
    </div>
  );
}

function SetupError({ f }: { f: SetupFlowState }) {
  return (
    <div className="setup-card setup-error">
      <div className="setup-error-head">
        <div className="setup-error-mark">!</div>
        <div className="setup-error-text">
          <div className="setup-error-title">{localized("Something went wrong", "Bir şeyler ters gitti")}</div>
          <div className="setup-error-detail">{f.error}</div>
        </div>
      </div>
      <Actions>
        <button type="button" className="setup-btn" onClick={f.leave}>
          {localized("Close", "Kapat")}
        </button>
        <button type="button" className="setup-btn primary" onClick={() => void f.go()}>
          {localized("Try again", "Tekrar dene")}
        </button>
      </Actions>
    </div>
  );
}

const PICK_WIDTH = 440;

/**
 * The pick screen's width: 440, or as much wider as the longest tile label of the page language
 * needs to show whole in a wide font. A tile holds its label beside the 32-pixel icon, with 10
 * pixels of padding and gap before it and 28 after (the check badge); the card adds two such
 * columns, their 8-pixel gap and 16 pixels each side.
 */
export function pickWidth(measure: (text: string) => number = (t) => textWidth(t, 12.5, 700)): number {
  const label = Math.max(...setupTiles.map((t) => measure(t.label())));
  return Math.max(PICK_WIDTH, Math.ceil(2 * (label + 80) + 8 + 32));
}

function phaseView(f: SetupFlowState, now: Date): IslandView {
  switch (f.phase) {
    case "intro":
      return { key: "intro", width: 128, height: 32, content: <ThreeDots /> };
    case "ask":
      return { key: "ask", width: 400, height: "auto", radius: 30, content: f.uninstall ? <UninstallCard f={f} /> : <InstallCard f={f} /> };
    case "pick":
      return { key: "pick", width: pickWidth(), height: "auto", radius: 30, content: <PickScreen f={f} /> };
    case "working":
      return { key: "working", width: 290, height: 56, content: <SetupProgress f={f} /> };
    case "done": {
      const view: IslandView = { key: "done", width: f.uninstall ? 250 : 240, height: 56, content: <SetupDone f={f} /> };
      if (!f.uninstall) view.glow = "rgba(48,209,88,0.35)";
      return view;
    }
    case "error":
      return { key: "error", width: 380, height: "auto", radius: 28, glow: "rgba(255,69,58,0.35)", content: <SetupError f={f} /> };
    case "leaving":
      return { key: "idle", width: 128, height: 32, content: <IdleClock now={now} /> };
  }
}

/** The setup and uninstall flow inside the island. */
export function SetupFlow({ info }: { info: SetupInfo }) {
  const f = useSetupFlow(info);
  useDocumentLanguage();
  const now = useClockStore();
  return <IslandStage view={phaseView(f, now)} hidden={f.hidden} />;
}
