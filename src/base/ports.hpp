#pragma once
// What a worker is handed to reach the rest of the program, so its logic can be driven in tests
// without a shell: a way to send an event and a way to read one setting.

#include <functional>
#include <optional>
#include <string_view>

#include "base/json.hpp"

namespace tavrel {

// Sends a named event to the page; never blocks, and its outcome is the emitter's to ignore.
using EmitFn = std::function<void(std::string_view event, const Json& payload)>;

// Looks one setting up by JSON pointer; nothing when the key is missing.
using SettingFn = std::function<std::optional<SortedJson>(std::string_view pointer)>;

// The common reading of a switch: on unless the setting holds the literal false.
inline bool switch_on(const SettingFn& get, std::string_view pointer) {
    auto v = get(pointer);
    return !(v && v->is_boolean() && !v->get<bool>());
}

}  // namespace tavrel
