#pragma once
// The real window system: GTK 3 with WebKitGTK 4.1 on X11. One GTK main loop on the main
// thread; each configured window is a WebWindow showing the page from our own scheme.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.hpp"
#include "shell/gtk/web_window.hpp"

namespace tavrel::shell::gtk {

class GtkBackend final : public Backend {
public:
    // Opens the X display; a failure is reported when the first window is made.
    GtkBackend();
    ~GtkBackend() override;

protected:
    void attach_impl(Host& host) override;
    Status create_window_impl(const WindowConfig& config) override;
    int run_impl() override;
    void quit_impl(int code) override;
    void wake_impl() override;
    void deliver_impl(std::string_view window, std::string_view message) override;

    Result<bool> is_visible_impl(std::string_view window) override;
    std::optional<bool> known_visibility(std::string_view window) override;
    Result<CursorPosition> cursor_position_impl() override;
    Result<Position> outer_position_impl(std::string_view window) override;
    Result<Size> outer_size_impl(std::string_view window) override;
    Result<double> scale_factor_impl(std::string_view window) override;
    Result<std::vector<Monitor>> monitors_impl() override;
    Result<std::optional<Monitor>> primary_monitor_impl() override;
    Status show_impl(std::string_view window) override;
    Status set_focus_impl(std::string_view window) override;
    Status set_position_impl(std::string_view window, Position position) override;
    Status set_ignore_cursor_events_impl(std::string_view window, bool ignore) override;

private:
    Result<WebWindow*> find(std::string_view label);
    void forget(const std::string& label);
    static int on_wake(void* self);
    void remember_visibility(const std::string& label, bool visible);

    Host* host_ = nullptr;
    bool display_open_ = false;
    std::string display_error_;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
    // Destroyed windows are kept until the backend goes: their signal handlers may still be
    // on the stack when they are forgotten.
    std::vector<std::unique_ptr<WebWindow>> gone_;
    std::atomic<bool> wake_pending_{false};
    // Each window's visibility as its show and hide signals left it, for other threads; none
    // once the loop has ended.
    std::mutex visibility_mutex_;
    std::map<std::string, bool, std::less<>> visibility_;
    bool loop_ended_ = false;
    bool running_ = false;
    bool quit_requested_ = false;
    int exit_code_ = 0;
};

// Where the web view keeps its data: the local data folder under the identifier (the current
// folder when no local data folder can be had).
std::filesystem::path web_data_dir(std::string_view identifier);

}  // namespace tavrel::shell::gtk
