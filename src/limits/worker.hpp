#pragma once
// The usage-limits worker: once a second it decides whether the session logs are due for a
// scan and the Claude account for a fetch, runs what is due, stores the combined record and
// sends it to the page as "limits".

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/ports.hpp"
#include "limits/limits_record.hpp"
#include "limits/log_scan.hpp"
#include "program/flags.hpp"

namespace tavrel::limits {

// What the worker needs of the account: one fetch for a key, and what it left.
class AccountSource {
public:
    virtual ~AccountSource() = default;
    virtual void step(const std::string& key) = 0;
    virtual std::optional<AccountUsage> usage() const = 0;
    virtual std::optional<std::string> error() const = 0;
};

class ClaudeAccountSource final : public AccountSource {
public:
    explicit ClaudeAccountSource(ClaudeAccount& account) : account_(account) {}
    void step(const std::string& key) override { account_.step(key); }
    std::optional<AccountUsage> usage() const override { return account_.usage(); }
    std::optional<std::string> error() const override { return account_.error(); }

private:
    ClaudeAccount& account_;
};

inline constexpr std::chrono::seconds SCAN_EVERY{20};
inline constexpr std::chrono::seconds SCAN_AFTER_HOOK{5};
inline constexpr std::chrono::seconds FETCH_EVERY{60};
inline constexpr std::chrono::seconds FETCH_AFTER_HOOK{12};

class LimitsWorker {
public:
    using ScanFn = std::function<ScanResult()>;

    LimitsWorker(Clock& clock, SettingFn setting, ScanFn scan, AccountSource& account, LimitsState& state,
                 EmitFn emit, std::atomic<bool>& hook_seen);

    // One pass; true when a scan or a fetch was due (and so the record was stored and sent).
    bool pass();

private:
    Clock& clock_;
    SettingFn setting_;
    ScanFn scan_;
    AccountSource& account_;
    LimitsState& state_;
    EmitFn emit_;
    std::atomic<bool>& hook_seen_;

    std::string fetch_key_;
    std::optional<std::chrono::steady_clock::duration> scan_end_, fetch_end_;
    bool scan_wanted_ = false, fetch_wanted_ = false;
    std::optional<ClaudeEstimate> estimate_;
    std::optional<CodexLimits> codex_;
};

// Passes forever, a second apart.
[[noreturn]] void limits_worker_loop(LimitsWorker& worker, Clock& clock);

// The worker thread's body in the product: logs under the user's profile, the account at the
// Claude web service, error texts in the language `language_tr` tells at the time.
[[noreturn]] void limits_thread_main(LimitsState& state, SettingFn setting, EmitFn emit,
                                     const std::atomic<bool>& language_tr = common::LANGUAGE_TR);

}  // namespace tavrel::limits
