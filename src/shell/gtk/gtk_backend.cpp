#include "shell/gtk/gtk_backend.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <system_error>

#include "base/log.hpp"
#include "platform/known_folders.hpp"

namespace tavrel::shell::gtk {

std::filesystem::path web_data_dir(std::string_view identifier) {
    std::filesystem::path base = platform::local_app_data().value_or(".");
    return base / std::string(identifier);
}

GtkBackend::GtkBackend() {
    // The window operations need global positions, which only X11 gives (on Wayland the
    // program runs through XWayland).
    gdk_set_allowed_backends("x11");
    display_open_ = gtk_init_check(nullptr, nullptr);
    if (!display_open_) {
        const char* name = g_getenv("DISPLAY");
        display_error_ = name && *name ? "cannot open the X display " + std::string(name)
                                       : std::string("no X display (DISPLAY is not set)");
    }
}

GtkBackend::~GtkBackend() {
    // A wake still queued must not reach a backend that is gone.
    while (g_idle_remove_by_data(this)) {
    }
    windows_.clear();
    gone_.clear();
}

void GtkBackend::attach_impl(Host& host) { host_ = &host; }

Status GtkBackend::create_window_impl(const WindowConfig& config) {
    if (!display_open_) return error(display_error_);
    if (windows_.count(config.label)) return error("a window labelled " + config.label + " already exists");

    std::filesystem::path data = web_data_dir(host_->context().identity.identifier) / "webview";
    std::error_code ec;
    std::filesystem::create_directories(data, ec);  // WebKit makes what is still missing itself

    // The window's WM_CLASS, by which a window manager or a desktop recognises the program.
    const Identity& identity = host_->context().identity;
    if (!identity.short_name.empty()) g_set_prgname(identity.short_name.c_str());

    Host* host = host_;
    std::string label = config.label;
    WindowHooks hooks;
    hooks.asset = [host](std::string_view path) { return host->assets().get(path); };
    hooks.message = [host, label](bool local, std::string_view text) { host->page_message(label, local, text); };
    hooks.loaded = [host, label] { host->page_loaded(label); };
    hooks.close_requested = [host, label] { return !host->close_requested(label); };
    hooks.destroyed = [this, label] { forget(label); };
    hooks.visibility = [this, label](bool visible) { remember_visibility(label, visible); };

    auto window = WebWindow::create(config, host_->context().icon, std::move(hooks), (data / "data").string(),
                                    (data / "cache").string());
    if (!window) return error(window.error());
    remember_visibility(config.label, (*window)->is_visible());
    windows_.emplace(config.label, std::move(*window));
    return {};
}

void GtkBackend::remember_visibility(const std::string& label, bool visible) {
    std::lock_guard lock(visibility_mutex_);
    visibility_[label] = visible;
}

std::optional<bool> GtkBackend::known_visibility(std::string_view window) {
    std::lock_guard lock(visibility_mutex_);
    auto it = visibility_.find(window);
    if (loop_ended_ || it == visibility_.end()) return std::nullopt;
    return it->second;
}

void GtkBackend::forget(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    gone_.push_back(std::move(it->second));
    windows_.erase(it);
    {
        std::lock_guard lock(visibility_mutex_);
        visibility_.erase(label);
    }
    if (host_) host_->window_destroyed(label);
}

int GtkBackend::run_impl() {
    if (quit_requested_) return exit_code_;
    running_ = true;
    gtk_main();
    running_ = false;
    {
        // Asked after this, a window answers as the loop's other operations do: it is gone.
        std::lock_guard lock(visibility_mutex_);
        loop_ended_ = true;
    }
    return exit_code_;
}

void GtkBackend::quit_impl(int code) {
    exit_code_ = code;
    quit_requested_ = true;
    if (running_) gtk_main_quit();
}

int GtkBackend::on_wake(void* data) {
    auto* self = static_cast<GtkBackend*>(data);
    // Cleared before draining: work posted meanwhile schedules another pass.
    self->wake_pending_.store(false);
    if (self->host_) self->host_->drain();
    return G_SOURCE_REMOVE;
}

void GtkBackend::wake_impl() {
    // g_idle_add is safe from any thread and wakes the main context.
    if (!wake_pending_.exchange(true)) g_idle_add_full(G_PRIORITY_DEFAULT, on_wake, this, nullptr);
}

void GtkBackend::deliver_impl(std::string_view window, std::string_view message) {
    if (auto w = find(window)) (*w)->deliver(message);
}

Result<WebWindow*> GtkBackend::find(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return error("window not found: " + std::string(label));
    return it->second.get();
}

Result<bool> GtkBackend::is_visible_impl(std::string_view window) {
    auto w = find(window);
    if (!w) return error(w.error());
    return (*w)->is_visible();
}

Result<CursorPosition> GtkBackend::cursor_position_impl() {
    if (!display_open_) return error(display_error_);
    return cursor_position();
}

Result<Position> GtkBackend::outer_position_impl(std::string_view window) {
    auto w = find(window);
    if (!w) return error(w.error());
    return (*w)->outer_position();
}

Result<Size> GtkBackend::outer_size_impl(std::string_view window) {
    auto w = find(window);
    if (!w) return error(w.error());
    return (*w)->outer_size();
}

Result<double> GtkBackend::scale_factor_impl(std::string_view window) {
    auto w = find(window);
    if (!w) return error(w.error());
    return (*w)->scale_factor();
}

Result<std::vector<Monitor>> GtkBackend::monitors_impl() {
    if (!display_open_) return error(display_error_);
    return monitors();
}

Result<std::optional<Monitor>> GtkBackend::primary_monitor_impl() {
    if (!display_open_) return error(display_error_);
    return primary_monitor();
}

Status GtkBackend::show_impl(std::string_view window) {
    auto w = find(window);
    if (!w) return error(w.error());
    return (*w)->show();
}

Status GtkBackend::set_focus_impl(std::string_view window) {
    auto w = find(window);
    if (!w) return error(w.error());
    return (*w)->focus();
}

Status GtkBackend::set_position_impl(std::string_view window, Position position) {
    auto w = find(window);
    if (!w) return error(w.error());
    return (*w)->set_position(position);
}

Status GtkBackend::set_ignore_cursor_events_impl(std::string_view window, bool ignore) {
    auto w = find(window);
    if (!w) return error(w.error());
    return (*w)->set_ignore_cursor_events(ignore);
}

}  // namespace tavrel::shell::gtk

namespace tavrel::shell {

std::unique_ptr<Backend> create_platform_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace tavrel::shell
