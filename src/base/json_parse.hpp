#pragma once
// Parsing outside JSON (hook bodies, log lines, Discord frames, token replies) with a nesting
// limit: a deep "[[[[..." would otherwise overflow the stack in any recursive walk or writer
// that meets the value later.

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

// The same, and also nothing when an object names one member twice.
template <class J>
std::optional<J> parse_json_unique_keys(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// The same, failing with the reader's text for the error: its message followed by " at line L
// column C" where it stopped, or the message alone when there is no place.
template <class J>
Result<J> parse_json_explained(std::string_view text, int max_depth = MAX_JSON_DEPTH);

extern template Result<SortedJson> parse_json_explained<SortedJson>(std::string_view, int);
extern template std::optional<Json> parse_json_limited<Json>(std::string_view, int);
extern template std::optional<Json> parse_json_unique_keys<Json>(std::string_view, int);
extern template std::optional<SortedJson> parse_json_unique_keys<SortedJson>(std::string_view, int);
extern template std::optional<SortedJson> parse_json_limited<SortedJson>(std::string_view, int);

}  // namespace tavrel
