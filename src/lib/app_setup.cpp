/*
 * The one-time startup hook: it registers the loaded settings store with the shell, insists that
 * the main window exists, and returns the result of showing it.
 */
#include "lib/app_setup.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "config/app_context.hpp"
#include "settings/settings.hpp"

namespace tavrel::lib {

Status app_setup(const shell::App& app) {
    // The store is registered before the window check, so it is already in place by the time the
    // process aborts.
    app.manage(settings::load());
    auto main = app.get_window(config::MAIN_WINDOW);
    if (!main) {
        diag("main window missing");
        std::abort();
    }
    return main->show();
}

}  // namespace tavrel::lib
