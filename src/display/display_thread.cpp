/*
 * Connects the app's main window to the fullscreen watcher and runs the display loop on this
 * thread. AppDisplayWindow caches the handle that exists() finds; its other reads give nothing
 * until that call has found the window, and a failed query also gives nothing.
 */
#include "display/display_thread.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "config/app_context.hpp"
#include "settings/settings.hpp"

namespace tavrel::display {

namespace {
template <class T>
std::optional<T> ok_or_none(Result<T> r) {
    if (!r) return std::nullopt;
    return std::move(*r);
}
}  // namespace

bool AppDisplayWindow::exists() {
    window_ = app_.get_window(config::MAIN_WINDOW);
    return window_.has_value();
}

std::optional<std::vector<Monitor>> AppDisplayWindow::monitors() {
    if (!window_) return std::nullopt;
    return ok_or_none(window_->available_monitors());
}

// The outer nothing means no window or a failed query; the inner one means the query worked but
// there is no primary monitor.
std::optional<std::optional<Monitor>> AppDisplayWindow::primary_monitor() {
    if (!window_) return std::nullopt;
    return ok_or_none(window_->primary_monitor());
}

std::optional<Size> AppDisplayWindow::outer_size() {
    if (!window_) return std::nullopt;
    return ok_or_none(window_->outer_size());
}

std::optional<Position> AppDisplayWindow::outer_position() {
    if (!window_) return std::nullopt;
    return ok_or_none(window_->outer_position());
}

void AppDisplayWindow::set_position(Position target) {
    // The move is posted to the main thread with a copy of the handle, and both the posting's
    // result and the move's result are dropped.
    if (!window_) return;
    (void)app_.run_on_main([window = *window_, target] { (void)window.set_position(target); });
}

void display_thread(shell::App app) {
    auto store = app.try_state<settings::Settings>();
    if (!store) {
        // Without the settings store the watcher has no settings to read, so the process stops
        // here.
        diag("programming error: the settings store is not registered");
        std::abort();
    }
    AppDisplayWindow window(app);
    auto foreground = platform::desktop_foreground();
    FullscreenWatcher watcher(
        window, *foreground, settings::setting_reader(store),
        [app](std::string_view event, const Json& payload) { (void)app.emit(event, payload); },
        platform::current_process_id());
    display_loop(watcher, SystemClock::instance());
}

}  // namespace tavrel::display
