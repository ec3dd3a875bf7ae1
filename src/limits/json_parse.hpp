#pragma once
// The usage-limits readers use the shared depth-limited parse.

#include "base/json_parse.hpp"

namespace tavrel::limits {
using tavrel::MAX_JSON_DEPTH;
using tavrel::parse_json_limited;
}  // namespace tavrel::limits
