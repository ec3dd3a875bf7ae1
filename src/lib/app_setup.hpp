#pragma once
// The setup hook: runs once on the main thread when the window `main` exists.

#include "base/result.hpp"
#include "shell/app.hpp"

namespace tavrel::lib {

// Loads the settings store and registers it, checks the window `main` (its absence stops the
// process: "main window missing") and shows it.
Status app_setup(const shell::App& app);

}  // namespace tavrel::lib
