import { emit } from "../bridge";
import { currentLanguage, localized } from "../lang";
import type { LimitsRecord } from "../limits/limits";
import { BrandGlyph } from "../theme/brand_glyph";
import { formatPercent } from "../theme/format";
import { CopyChip, Segmented, SettingsGroup, SettingsRow, SettingsSection, Switch } from "./controls";
import { claudeAccountStatus, keyCommit, secondsLabel, THRESHOLD_CHOICES, toggleThreshold, type StatusLine } from "./helpers";
import { settingBool, settingNumber, settingNumbers, settingObject, settingString } from "./model";
import { SecretInput } from "./secret_input";
import type { TabProps } from "./tab_general";

/** The Claude web service: its host, its address and its usage settings page. */
export const CLAUDE_HOST = "claude.ai";
export const CLAUDE_ADDRESS = "https://claude.ai";
export const CLAUDE_USAGE_PAGE = "https://claude.ai/settings/usage";

export function StatusText({ status }: { status: StatusLine }) {
  return (
    <span className="sw-status" data-dot={status.dot}>
      <span className={`sw-status-dot swe-status-dot-${status.dot}`} />
      {status.text}
    </span>
  );
}

function ClaudeSteps() {
  const code = (text: string) => <code className="sw-code">{text}</code>;
  if (currentLanguage() === "tr") {
    return (
      <ol className="sw-steps">
        <li>
          Tarayıcıda {code(CLAUDE_HOST)}
          <CopyChip text={CLAUDE_USAGE_PAGE} /> aç ve giriş yap.
        </li>
        <li>
          <b>F12</b> → <b>Application</b> → <b>Cookies</b> → {code(CLAUDE_ADDRESS)} altında <b>sessionKey</b> değerini kopyala.
        </li>
        <li>Aşağıya yapıştır. Anahtar bu bilgisayarda kalır ve yalnızca {CLAUDE_HOST} adresine gönderilir.</li>
      </ol>
    );
  }
  return (
    <ol className="sw-steps">
      <li>
        Open {code(CLAUDE_HOST)}
        <CopyChip text={CLAUDE_USAGE_PAGE} /> in your browser and sign in.
      </li>
      <li>
        <b>F12</b> → <b>Application</b> → <b>Cookies</b> → {code(CLAUDE_ADDRESS)}: copy the value of <b>sessionKey</b>.
      </li>
      <li>Paste it below. The key stays on this computer and is sent only to {CLAUDE_HOST}.</li>
    </ol>
  );
}

/** The Claude web account key: the steps, its status and the masked input. */
function ClaudeAccountBlock({ settings, update, limits }: TabProps & { limits: LimitsRecord }) {
  const stored = settingString(settings, "/claude/sessionKey");
  const status = claudeAccountStatus(stored, limits);
  const commit = (typed: string) => {
    const key = keyCommit(typed, stored);
    if (key !== null) update("claude", { sessionKey: key });
  };
  return (
    <>
      <SettingsGroup title={localized("Claude account (real percentage)", "Claude hesabı (gerçek yüzde)")}>
        <div className="swe-steps-box">
          <ClaudeSteps />
        </div>
      </SettingsGroup>
      <SettingsGroup>
        <SettingsRow
          icon={<BrandGlyph brand="claude" size={16} />}
          label="sessionKey"
          description={
            limits.claudeAccountError ??
            localized(
              `Signing out of ${CLAUDE_HOST} invalidates the key; paste a new one then.`,
              "Çıkış yaparsan anahtar geçersiz olur, yenisini yapıştırman gerekir.",
            )
          }
        >
          <StatusText status={status} />
        </SettingsRow>
        <SettingsRow label={localized("Key", "Anahtar")}>
          <SecretInput
            label={localized("Key", "Anahtar")}
            stored={stored}
            placeholder="sk-ant-sid01-…"
            secret
            commitOnEnter
            commit={commit}
          />
          {stored !== "" && (
            <button type="button" className="sw-button danger" onClick={() => update("claude", { sessionKey: "" })}>
              {localized("Remove", "Kaldır")}
            </button>
          )}
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}

/** The "limits" tab: the Claude account, the alert rules, the sources and a sample alert. */
export function LimitsTab({ settings, update, limits }: TabProps & { limits: LimitsRecord }) {
  const thresholds = settingNumbers(settings, "/limitAlerts/thresholds");
  const sources = settingObject(settings, "/limitAlerts/sources");
  const hasKey = settingString(settings, "/claude/sessionKey") !== "";
  const setSource = (name: "claude" | "codex", on: boolean) => update("limitAlerts", { sources: { ...sources, [name]: on } });
  return (
    <>
      <SettingsSection
        subtitle={localized(
          `A short notice shows in the bar as usage grows. Codex numbers come from its session logs; for Claude, the key of your ${CLAUDE_HOST} account below gives the real percentage, otherwise it is estimated.`,
          `Kullanım arttıkça barda kısa bir bildirim çıkar. Codex değerleri oturum kayıtlarından gelir; Claude için aşağıya ${CLAUDE_HOST} hesabının anahtarını eklersen gerçek yüzde görünür, yoksa tahmin edilir.`,
        )}
      />
      <ClaudeAccountBlock settings={settings} update={update} limits={limits} />
      <SettingsGroup>
        <SettingsRow
          label={localized("Notifications", "Bildirimler")}
          description={localized("When off, limits only show in the panel.", "Kapalıyken limitler sadece ana panelde görünür.")}
        >
          <Switch
            label={localized("Notifications", "Bildirimler")}
            value={settingBool(settings, "/limitAlerts/enabled")}
            onChange={(enabled) => update("limitAlerts", { enabled })}
          />
        </SettingsRow>
        <SettingsRow
          label={localized("Step", "Adım")}
          description={localized(
            "Notify every time usage grows by this much. Off: only at thresholds.",
            "Kullanım her bu kadar arttığında bildir. Kapalıyken yalnızca eşiklerde bildirilir.",
          )}
        >
          <Segmented
            label={localized("Step", "Adım")}
            options={[0, 0.05, 0.1, 0.2, 0.25].map((v) => ({ value: v, label: v === 0 ? localized("Off", "Kapalı") : formatPercent(v) }))}
            value={settingNumber(settings, "/limitAlerts/step")}
            onChange={(step) => update("limitAlerts", { step })}
          />
        </SettingsRow>
        <SettingsRow
          label={localized("Thresholds", "Eşikler")}
          description={localized(
            "Always notify when passing these. For a single warning at 90%, turn the step off and pick only 90%.",
            "Bu seviyeleri geçince her zaman bildir. Sadece %90'da uyarı için adımı kapatıp yalnız %90'ı işaretle.",
          )}
        >
          <div className="swe-chips" role="group" aria-label={localized("Thresholds", "Eşikler")}>
            {THRESHOLD_CHOICES.map((v) => {
              const on = thresholds.includes(v);
              return (
                <button
                  key={v}
                  type="button"
                  className={on ? "sw-chip on" : "sw-chip"}
                  aria-pressed={on}
                  onClick={() => update("limitAlerts", { thresholds: toggleThreshold(thresholds, v) })}
                >
                  {formatPercent(v)}
                </button>
              );
            })}
          </div>
        </SettingsRow>
        <SettingsRow label={localized("Time on screen", "Ekranda kalma süresi")}>
          <Segmented
            label={localized("Time on screen", "Ekranda kalma süresi")}
            options={[4000, 6000, 10000].map((ms) => ({ value: ms, label: secondsLabel(ms) }))}
            value={settingNumber(settings, "/limitAlerts/durationMs")}
            onChange={(durationMs) => update("limitAlerts", { durationMs })}
          />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup>
        <SettingsRow
          icon={<BrandGlyph brand="claude" size={16} />}
          label="Claude"
          description={
            hasKey
              ? localized(`Real numbers from your ${CLAUDE_HOST} account.`, `${CLAUDE_HOST} hesabındaki gerçek değerler.`)
              : localized("Estimated from Claude Code logs.", "Tahmini, Claude Code kayıtlarından.")
          }
        >
          <Switch label="Claude" value={settingBool(settings, "/limitAlerts/sources/claude")} onChange={(on) => setSource("claude", on)} />
        </SettingsRow>
        <SettingsRow
          icon={<BrandGlyph brand="codex" size={16} />}
          label="Codex"
          description={localized("Real numbers from Codex session logs.", "Codex oturum kayıtlarındaki gerçek değerler.")}
        >
          <Switch label="Codex" value={settingBool(settings, "/limitAlerts/sources/codex")} onChange={(on) => setSource("codex", on)} />
        </SettingsRow>
        <SettingsRow label={localized("Try it", "Deneme")} description={localized("Show a sample notice in the bar.", "Barda örnek bir bildirim göster.")}>
          <button type="button" className="sw-button" onClick={() => void emit("test-limit-alert").catch(() => {})}>
            {localized("Test notice", "Test bildirimi")}
          </button>
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}
