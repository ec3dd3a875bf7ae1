#pragma once
// The Claude web account's real usage, read with the session key the user pasted into the
// settings: the organisation list, then that organisation's five-hour and seven-day windows.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/http_get.hpp"
#include "limits/types.hpp"

namespace tavrel::limits {

inline constexpr std::string_view CLAUDE_BASE_URL = "https://claude.ai";
inline constexpr std::string_view CLAUDE_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 "
    "Safari/537.36";

struct AccountUsage {
    double five_hour_used = 0;
    int64_t five_hour_resets_at = 0;  // 0 when the reply had no usable five-hour window
    std::optional<UsageWindow> weekly;
    int64_t fetched_at = 0;

    bool operator==(const AccountUsage&) const = default;
};

// A usage window of the reply: "utilization" (percent) and "resets_at" (RFC 3339, or an
// integer: Unix seconds below 10^10, else milliseconds).
std::optional<UsageWindow> read_account_window(const SortedJson& value, int64_t fetched_at);

class ClaudeAccount {
public:
    // `base_url` is the service's origin. It must be HTTPS so the key never travels in clear
    // text; plain http is accepted for a loopback address only (tests).
    ClaudeAccount(std::string base_url, const std::atomic<bool>& language_tr, Clock& clock,
                  HttpOptions http = {}, HttpGetFn get = {});

    // One fetch with the (trimmed) key of this pass.
    void step(const std::string& key);

    const std::optional<AccountUsage>& usage() const { return usage_; }
    const std::optional<std::string>& error() const { return error_; }
    // The service host that the texts name.
    const std::string& host() const { return host_; }

    // One request: the reply as JSON, or the error text in the current language.
    Result<SortedJson> claude_api_get(const std::string& key, const std::string& url) const;
    std::string unexpected_response_message() const;

private:
    bool tr() const { return language_tr_.load(); }
    std::string text(std::string_view en, std::string_view tr) const { return std::string(this->tr() ? tr : en); }
    void fail(std::string message);

    std::string base_;
    std::string host_;
    bool base_ok_ = false;
    const std::atomic<bool>& language_tr_;
    Clock& clock_;
    HttpGetFn get_;

    std::string key_;
    std::optional<std::string> organization_;
    std::optional<AccountUsage> usage_;
    std::optional<std::string> error_;
};

}  // namespace tavrel::limits
