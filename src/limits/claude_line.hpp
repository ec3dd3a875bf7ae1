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

// How many bytes past a line's end the reader may read (their contents do not matter).
inline constexpr size_t LINE_PADDING = 64;

// The entry a log line yields, or nothing. The line must be valid UTF-8 (the scan checks whole
// files first) and strict JSON, nesting no deeper than the project's limit. When at least
// LINE_PADDING bytes after the line can be read (`readable_after`, as when the line sits in a
// larger buffer), it is read in place, else from a copy.
std::optional<UsageEntry> parse_claude_code_line(std::string_view line, size_t readable_after = 0);

// The same reading without building the key: its two parts (the key is message id + ":" +
// request id, an absent part empty) stay valid until this thread reads its next line. False
// when the line yields no entry.
struct LineReply {
    int64_t timestamp_ms = 0;
    uint64_t tokens = 0;
    std::string_view message_id;
    std::string_view request_id;
};
bool read_claude_code_line(std::string_view line, size_t readable_after, LineReply& out);

}  // namespace tavrel::limits
