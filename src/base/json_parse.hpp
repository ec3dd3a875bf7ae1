#pragma once
// Parsing outside JSON (hook bodies, log lines) with a nesting limit: a deep "[[[[..." would
// otherwise overflow the stack in any recursive walk or writer that meets the value later.
// Everything that enters the process as JSON goes through here or json_trim.hpp.

#include <optional>
#include <string_view>

#include "base/json.hpp"

namespace tavrel {

inline constexpr int MAX_JSON_DEPTH = 512;

// Exactly one JSON value, only space, tab, LF and CR after it; nothing when the text is not
// JSON or nests deeper than `max_depth` arrays and objects.
template <class J>
std::optional<J> parse_json_limited(std::string_view text, int max_depth = MAX_JSON_DEPTH);

extern template std::optional<Json> parse_json_limited<Json>(std::string_view, int);
extern template std::optional<SortedJson> parse_json_limited<SortedJson>(std::string_view, int);

}  // namespace tavrel
