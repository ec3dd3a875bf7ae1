#pragma once
// A second start of the island hands over to the running copy, which opens its settings view.
// The request is both a flag the page can take (PENDING_SETTINGS) and an event for a page that
// is already listening.

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tavrel::lib {

// The single-instance guard's callback, on the main thread of the running copy. The second
// start's arguments and working directory are not used.
void on_second_instance(const shell::App& app, std::vector<std::string> args, std::string cwd);

// Sets PENDING_SETTINGS, shows and focuses the window `main` (focus is asked for even when
// showing failed) and emits "open-settings" with null. Nothing here fails.
void open_settings_window(const shell::App& app);

// Whether a settings request is waiting, clearing it in the same step: several requests made
// before the page asks are answered true once.
bool take_pending_settings();

}  // namespace tavrel::lib
