#pragma once
// Two JSON flavours: ordered_json keeps member order for payloads and replies whose key order
// is fixed; json keeps members sorted by key bytes, the form of settings.json.

#include <nlohmann/json.hpp>

namespace tavrel {
using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;
}  // namespace tavrel
