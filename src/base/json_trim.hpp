#pragma once
// Outside JSON that must be answered even when it is refused: the outer levels of a request
// that nests too deep still name its id or sequence number.

#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/json_parse.hpp"

namespace tavrel {

// The value with every array or object below `max_depth` replaced by null, and whether
// anything was replaced. Nothing when the text is not JSON (as parse_json_limited).
template <class J>
struct TrimmedJson {
    J value;
    bool too_deep = false;
};
template <class J>
std::optional<TrimmedJson<J>> parse_json_trimmed(std::string_view text, int max_depth = MAX_JSON_DEPTH);

extern template std::optional<TrimmedJson<Json>> parse_json_trimmed<Json>(std::string_view, int);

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

}  // namespace tavrel
