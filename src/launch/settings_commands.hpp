#pragma once
// The whole-tree settings write and what follows it: the language flag, the start-at-sign-in
// entry and the "settings-changed" event.

#include "base/json.hpp"
#include "base/result.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "shell/autostart.hpp"

namespace tavrel::lib {

inline constexpr std::string_view AUTOSTART_POINTER = "/general/autostart";
inline constexpr std::string_view SETTINGS_CHANGED_EVENT = "settings-changed";

// Brings the start-at-sign-in entry to `wanted`. A question that fails counts as off. A failed
// switch leaves one "[tavrel] autostart: {error}" line and is otherwise dropped.
void sync_autostart(shell::Autostart& facility, bool wanted);

// Writes `value` as settings.json and makes it the store's document (LANGUAGE_TR follows),
// then syncs the sign-in entry and sends "settings-changed" with `value` as received. A failed
// write is the error and changes nothing. Callers keep two of these from overlapping.
Status set_settings(const shell::App& app, settings::Settings& store, const Json& value);

}  // namespace tavrel::lib
