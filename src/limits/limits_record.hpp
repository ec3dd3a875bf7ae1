#pragma once
// The limits record the page shows: Claude's five-hour and weekly figures (from the account,
// or estimated from the local logs), Codex's last rate-limit record, and the last account
// error. Its JSON keys come in a fixed order.

#include <mutex>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "limits/account.hpp"
#include "limits/types.hpp"

namespace tavrel::limits {

struct ClaudeLimits {
    std::string source;  // "account" or "estimate"
    double block_ratio = 0;
    uint64_t block_tokens = 0;
    uint64_t max_block_tokens = 0;
    std::optional<int64_t> resets_at;
    uint64_t week_tokens = 0;
    std::optional<UsageWindow> weekly;
    int64_t updated_at = 0;

    bool operator==(const ClaudeLimits&) const = default;
};

struct LimitsRecord {
    std::optional<ClaudeLimits> claude;
    std::optional<CodexLimits> codex;
    std::optional<std::string> claude_account_error;

    bool operator==(const LimitsRecord&) const = default;
};

// Account usage (the last successful fetch for the current key) wins over the estimate; its
// five-hour window is re-read against `now_ms`, so a passed reset shows as no window.
std::optional<ClaudeLimits> choose_claude(const std::optional<AccountUsage>& account,
                                          const std::optional<ClaudeEstimate>& estimate, int64_t now_ms);

Json serialize_limits(const LimitsRecord& record);

// Managed state: the worker is its only writer, `get_limits` its only reader; the lock is held
// for the copy or the store alone.
class LimitsState {
public:
    LimitsRecord get() const {
        std::lock_guard lock(mutex_);
        return record_;
    }
    void set(LimitsRecord record) {
        std::lock_guard lock(mutex_);
        record_ = std::move(record);
    }

private:
    mutable std::mutex mutex_;
    LimitsRecord record_;
};

// The `get_limits` command's answer.
Json get_limits(const LimitsState& state);

}  // namespace tavrel::limits
