#pragma once
// One line of a Claude Code project log: the reply's time, tokens and identity.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::limits {

struct UsageEntry {
    int64_t timestamp_ms = 0;
    uint64_t tokens = 0;
    std::string key;  // message id + ":" + request id

    bool operator==(const UsageEntry&) const = default;
};

// The entry a log line yields, or nothing. The line must be valid UTF-8 (the scan checks whole
// files first). The line is validated as strict JSON without building a document: logs run to
// hundreds of megabytes and only a handful of members matter.
std::optional<UsageEntry> parse_claude_code_line(std::string_view line);

}  // namespace tavrel::limits
