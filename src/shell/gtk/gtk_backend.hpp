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

#include <xcb/xcb.h>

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
    std::optional<HoverFacts> known_hover_facts(std::string_view window) override;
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
    Status set_hit_rect_impl(std::string_view window, LogicalRect rect) override;
    Result<HoverFacts> hover_facts_impl(std::string_view window) override;

private:
    Result<WebWindow*> find(std::string_view label);
    void forget(const std::string& label);
    static int on_wake(void* self);
    void remember_visibility(const std::string& label, bool visible);
    void remember_placement(const std::string& label, std::optional<Position> physical, double scale);
    std::optional<CursorPosition> query_pointer();

    Host* host_ = nullptr;
    bool display_open_ = false;
    std::string display_error_;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
    // Destroyed windows are kept until the backend goes: their signal handlers may still be
    // on the stack when they are forgotten.
    std::vector<std::unique_ptr<WebWindow>> gone_;
    std::atomic<bool> wake_pending_{false};
    // Each window's visibility as its show and hide signals left it, and its place once the
    // events of its last change were handled, for other threads; none once the loop has ended.
    struct Placement {
        Position position;
        double scale = 1;
    };
    std::mutex visibility_mutex_;
    std::map<std::string, bool, std::less<>> visibility_;
    std::map<std::string, Placement, std::less<>> placement_;
    // Windows that hold the pointer by their own crossing events. Through XWayland this is
    // what says the pointer is outside: the X pointer position stops where the pointer last
    // was over an X window once it moves onto another program's Wayland window.
    std::map<std::string, bool, std::less<>> pointer_inside_;
    void settle_stale_cursor(std::string_view window, HoverFacts& facts);
    // The pointer is read on a display connection of its own, from whichever thread asks, so
    // those reads never pass through the main loop.
    std::mutex pointer_mutex_;
    std::string display_name_;
    xcb_connection_t* pointer_conn_ = nullptr;
    xcb_window_t pointer_root_ = 0;
    bool pointer_failed_ = false;
    bool loop_ended_ = false;
    bool running_ = false;
    bool quit_requested_ = false;
    int exit_code_ = 0;
};

// Where the web view keeps its data: the local data folder under the identifier (the current
// folder when no local data folder can be had).
std::filesystem::path web_data_dir(std::string_view identifier);

}  // namespace tavrel::shell::gtk
