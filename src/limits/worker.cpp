/*
 * Runs the usage-limits worker. Each pass folds a hook signal into pending scan and fetch wishes,
 * then uses the monotonic clock to decide which of the two is due and runs it. When either one
 * ran, the pass rebuilds the record from the latest scan and the account's usage and error. The
 * record is stored in the shared state before it is emitted, so a failed emit still leaves it
 * readable. limits_thread_main wires the system clock, log scanner and account into one worker and
 * loops it forever.
 */
#include "limits/worker.hpp"

#include "limits/hook_server.hpp"
#include "base/utf.hpp"

namespace tavrel::limits {

LimitsWorker::LimitsWorker(Clock& clock, SettingFn setting, ScanFn scan, AccountSource& account, LimitsState& state,
                           EmitFn emit, std::atomic<bool>& hook_seen)
    : clock_(clock),
      setting_(std::move(setting)),
      scan_(std::move(scan)),
      account_(account),
      state_(state),
      emit_(std::move(emit)),
      hook_seen_(hook_seen) {}

bool LimitsWorker::pass() {
    using std::chrono::duration_cast;
    using std::chrono::seconds;

    // The exchange clears the flag in the same step that reads it, so a hook raised during this
    // pass is kept for the next one.
    bool hook = hook_seen_.exchange(false);
    std::string key;
    if (auto v = setting_("/claude/sessionKey"); v && v->is_string())
        key = std::string(trim_unicode_whitespace(v->get_ref<const std::string&>()));
    // A hook only marks both as wanted. They still wait the after-hook interval since their last
    // run: a hook 3 s after a scan waits about 2 more seconds, and the wish stays set until the
    // scan happens.
    scan_wanted_ = scan_wanted_ || hook;
    fetch_wanted_ = fetch_wanted_ || hook;

    auto now = clock_.monotonic();
    // This truncates to whole seconds, so 19.9 s after a scan counts as 19 and is not yet
    // SCAN_EVERY. The first check on each line guards the dereference.
    auto whole_seconds = [&](const auto& end) { return duration_cast<seconds>(now - *end); };
    bool scan_due = !scan_end_ || whole_seconds(scan_end_) >= SCAN_EVERY ||
                    (scan_wanted_ && whole_seconds(scan_end_) >= SCAN_AFTER_HOOK);
    // A key that differs from the one last fetched forces a fetch whatever the timing.
    bool fetch_due = key != fetch_key_ || !fetch_end_ || whole_seconds(fetch_end_) >= FETCH_EVERY ||
                     (fetch_wanted_ && whole_seconds(fetch_end_) >= FETCH_AFTER_HOOK);

    if (scan_due) {
        ScanResult result = scan_();
        estimate_ = std::move(result.claude);
        codex_ = std::move(result.codex);
        scan_end_ = clock_.monotonic();
        scan_wanted_ = false;
    }
    if (fetch_due) {
        // The key is trimmed, and is empty when the setting is absent or not a string.
        account_.step(key);
        fetch_key_ = key;
        fetch_end_ = clock_.monotonic();
        fetch_wanted_ = false;
    }
    // Nothing ran, so the stored record is still current and is neither rebuilt nor resent.
    if (!scan_due && !fetch_due) return false;

    LimitsRecord record;
    // choose_claude gets the account usage, the log estimate and wall-clock milliseconds; the
    // codex part comes from the scan alone.
    record.claude = choose_claude(account_.usage(), estimate_, clock_.now_unix_ms());
    record.codex = codex_;
    record.claude_account_error = account_.error();
    // This is serialized before record is moved into state_.
    Json payload = serialize_limits(record);
    state_.set(std::move(record));
    try {
        emit_("limits", payload);
    } catch (...) {
        // A failed emit is ignored: the record is stored for the next get_limits.
    }
    return true;
}

void limits_worker_loop(LimitsWorker& worker, Clock& clock) {
    for (;;) {
        worker.pass();
        // The sleep follows each pass, so passes are a second apart plus the time each one takes.
        clock.sleep_for(std::chrono::seconds(1));
    }
}

void limits_thread_main(LimitsState& state, SettingFn setting, EmitFn emit, const std::atomic<bool>& language_tr) {
    Clock& clock = SystemClock::instance();
    LogScanner scanner(profile_dir, clock);
    ClaudeAccount account(std::string(CLAUDE_BASE_URL), language_tr, clock);
    ClaudeAccountSource source(account);
    LimitsWorker worker(clock, std::move(setting), [&] { return scanner.scan(); }, source, state, std::move(emit),
                        common::HOOK_SEEN);
    limits_worker_loop(worker, clock);
}

}  // namespace tavrel::limits
