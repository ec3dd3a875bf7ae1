#pragma once
// The usage figures the scan, the account step and the limits record pass around.

#include <cstdint>
#include <optional>

namespace tavrel::limits {

struct UsageWindow {
    double used = 0;        // fraction; 0 once the reset has passed
    int64_t resets_at = 0;  // Unix ms

    bool operator==(const UsageWindow&) const = default;
};

// The local Claude Code figures of one scan.
struct ClaudeEstimate {
    uint64_t block_tokens = 0;
    uint64_t max_block_tokens = 1;
    double block_ratio = 0;
    std::optional<int64_t> resets_at;
    uint64_t week_tokens = 0;
    int64_t scanned_at = 0;

    bool operator==(const ClaudeEstimate&) const = default;
};

// The most recent rate-limit record Codex wrote into its session logs.
struct CodexLimits {
    UsageWindow five_hour;
    UsageWindow weekly;
    int64_t updated_at = 0;

    bool operator==(const CodexLimits&) const = default;
};

}  // namespace tavrel::limits
