/*
 * A second launch opens settings: a pending flag is set, the main window is shown and focused, and
 * "open-settings" is emitted.
 */
#include "app/second_start.hpp"

#include "base/log.hpp"
#include "config/app_context.hpp"
#include "program/flags.hpp"

namespace tavrel::lib {

void on_second_instance(const shell::App& app, std::vector<std::string>, std::string) {
    diag("second launch -> settings");
    open_settings_window(app);
}

void open_settings_window(const shell::App& app) {
    common::PENDING_SETTINGS.store(true);
    if (auto main = app.get_window(config::MAIN_WINDOW)) {
        (void)main->show();
        (void)main->set_focus();
    }
    (void)app.emit("open-settings", nullptr);
}

// The exchange reads and clears the flag in one step, so each request is taken once.
bool take_pending_settings() { return common::PENDING_SETTINGS.exchange(false); }

}  // namespace tavrel::lib
