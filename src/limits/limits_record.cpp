/*
 * Builds the limits answer the page reads: choose_claude picks the account figures over the log
 * estimate, serialize_limits turns a LimitsRecord into JSON whose keys are always present (absent
 * parts become null), and get_limits serializes a copy taken from LimitsState.
 */
#include "limits/limits_record.hpp"

namespace tavrel::limits {

namespace {

Json window_json(const UsageWindow& w) {
    Json j = Json::object();
    j["used"] = w.used;
    j["resetsAt"] = w.resets_at;
    return j;
}

// An absent value becomes JSON null rather than a missing key.
template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::optional<ClaudeLimits> choose_claude(const std::optional<AccountUsage>& account,
                                          const std::optional<ClaudeEstimate>& estimate, int64_t now_ms) {
    if (account) {
        ClaudeLimits c;
        c.source = "account";
        // Strictly later than now: with a reset at 1000 and now_ms 1000, the window has passed, so
        // resets_at is empty and block_ratio is 0.
        bool running = account->five_hour_resets_at > now_ms;
        c.resets_at = running ? std::optional<int64_t>(account->five_hour_resets_at) : std::nullopt;
        c.block_ratio = running ? account->five_hour_used : 0.0;
        c.weekly = account->weekly;
        // An account source reports no block maximum; the token counts still come from the
        // estimate when there is one, else 0.
        c.max_block_tokens = 0;
        c.block_tokens = estimate ? estimate->block_tokens : 0;
        c.week_tokens = estimate ? estimate->week_tokens : 0;
        c.updated_at = account->fetched_at;
        return c;
    }
    // Reached only when there is no account usage.
    if (estimate) {
        ClaudeLimits c;
        c.source = "estimate";
        c.block_ratio = estimate->block_ratio;
        c.block_tokens = estimate->block_tokens;
        c.max_block_tokens = estimate->max_block_tokens;
        c.resets_at = estimate->resets_at;
        c.week_tokens = estimate->week_tokens;
        c.updated_at = estimate->scanned_at;
        return c;
    }
    return std::nullopt;
}

Json serialize_limits(const LimitsRecord& record) {
    Json out = Json::object();
    if (record.claude) {
        const ClaudeLimits& c = *record.claude;
        Json j = Json::object();
        j["source"] = c.source;
        j["blockRatio"] = c.block_ratio;
        j["blockTokens"] = c.block_tokens;
        j["maxBlockTokens"] = c.max_block_tokens;
        j["resetsAt"] = or_null(c.resets_at);
        j["weekTokens"] = c.week_tokens;
        j["weekly"] = c.weekly ? window_json(*c.weekly) : Json(nullptr);
        j["updatedAt"] = c.updated_at;
        out["claude"] = std::move(j);
    } else {
        // The key stays present as null.
        out["claude"] = nullptr;
    }
    if (record.codex) {
        Json j = Json::object();
        j["fiveHour"] = window_json(record.codex->five_hour);
        j["weekly"] = window_json(record.codex->weekly);
        j["updatedAt"] = record.codex->updated_at;
        out["codex"] = std::move(j);
    } else {
        out["codex"] = nullptr;
    }
    out["claudeAccountError"] = or_null(record.claude_account_error);
    return out;
}

// The lock covers only the copy, so serializing never blocks the worker's set.
Json get_limits(const LimitsState& state) { return serialize_limits(state.get()); }

}  // namespace tavrel::limits
