#pragma once
// Parsing outside JSON (page requests, host lines, settings.json, hook bodies, log lines,
// Discord frames and token replies) with a nesting limit: a deep "[[[[..." would otherwise
// overflow the stack in any recursive walk, copy or writer that meets the value later.

#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavrel {

inline constexpr int MAX_JSON_DEPTH = 512;

// Exactly one JSON value, only space, tab, LF and CR after it; nothing when the text is not
// JSON or nests deeper than `max_depth` arrays and objects.
template <class J>
std::optional<J> parse_json_limited(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// The same, and also nothing when an object names one member twice (the library would keep
// the later one).
template <class J>
std::optional<J> parse_json_unique_keys(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// The same as parse_json_limited, failing with the reader's text for the error: its message
// followed by " at line L column C" where it stopped, or the message alone without a place.
template <class J>
Result<J> parse_json_explained(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// For input that must be answered even when it is refused (a request's id, a line's sequence
// number): the value with every array or object below `max_depth` replaced by null, and
// whether anything was replaced. Nothing when the text is not JSON.
template <class J>
struct TrimmedJson {
    J value;
    bool too_deep = false;
};
template <class J>
std::optional<TrimmedJson<J>> parse_json_trimmed(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// True when the value nests more than `max_depth` arrays and objects. It looks no deeper than
// one level past the limit, so it is safe on any value.
template <class J>
bool nests_deeper_than(const J& value, int max_depth) {
    if (!value.is_structured()) return false;
    if (max_depth <= 0) return true;
    for (const auto& element : value)
        if (nests_deeper_than(element, max_depth - 1)) return true;
    return false;
}

extern template std::optional<Json> parse_json_limited<Json>(std::string_view, int);
extern template std::optional<SortedJson> parse_json_limited<SortedJson>(std::string_view, int);
extern template std::optional<TrimmedJson<Json>> parse_json_trimmed<Json>(std::string_view, int);
extern template std::optional<Json> parse_json_unique_keys<Json>(std::string_view, int);
extern template std::optional<SortedJson> parse_json_unique_keys<SortedJson>(std::string_view, int);
extern template Result<SortedJson> parse_json_explained<SortedJson>(std::string_view, int);

}  // namespace tavrel
