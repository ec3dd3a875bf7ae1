#pragma once
// Small text helpers the usage-limits code shares: strict UTF-8 checking, trimming Unicode
// white space, RFC 3339 time stamps and saturating arithmetic.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::limits {

// True when every byte sequence is well-formed UTF-8 (no overlongs, no surrogates, at most
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Removes Unicode White_Space from the end of valid UTF-8 text (both ends:
// tavrel::trim_unicode_whitespace).
std::string_view trim_unicode_end(std::string_view text);

// An RFC 3339 date-time ("2025-03-10T10:59:00.123Z", "...T12:30:00+01:00") as Unix
// milliseconds; a fraction longer than milliseconds is truncated. A time without a zone is
// not RFC 3339 and gives nothing.
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);

// Percent-encodes everything but the unreserved characters, so the text stays one path segment.
std::string percent_encode_segment(std::string_view text);

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Seconds to milliseconds; nothing when the product does not fit.
inline std::optional<int64_t> seconds_to_ms(int64_t seconds) {
    int64_t r;
    if (__builtin_mul_overflow(seconds, int64_t{1000}, &r)) return std::nullopt;
    return r;
}

}  // namespace tavrel::limits
