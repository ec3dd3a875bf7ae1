/*
 * Implements the shell's backend on GTK and WebKit. The constructor picks the GDK backend and
 * opens the display. `create_window_impl` makes one WebWindow per label, with hooks that route
 * page traffic to the host and feed window changes back into this object. `run_impl` drives the
 * GTK main loop. Signal hooks copy visibility, placement and pointer crossings into maps under
 * `visibility_mutex_`, so other threads can answer hover queries without the main loop; the global
 * pointer is read on a separate xcb connection under `pointer_mutex_`. Work posted from other
 * threads reaches the main thread through `wake_impl`, which schedules one idle pass that calls
 * the host's drain.
 */
#include "shell/gtk/gtk_backend.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <system_error>

#include "base/log.hpp"
#include "shell/gtk/wayland_probe.hpp"
#include "platform/known_folders.hpp"

namespace tavrel::shell::gtk {

// With no local data folder the path is relative, for example "./<identifier>", and resolves
// against the current directory when used.
std::filesystem::path web_data_dir(std::string_view identifier) {
    std::filesystem::path base = platform::local_app_data().value_or(".");
    return base / std::string(identifier);
}

GtkBackend::GtkBackend() {
    // The window operations need global positions, which only X11 gives: on Wayland the
    // program runs through XWayland, unless the compositor lets it be an overlay surface of
    // its own (only there can a Wayland client stay above others and let clicks through).
    gdk_set_allowed_backends(compositor_offers_layer_shell() ? "wayland" : "x11");
    // A failed display is not raised here: `display_error_` is kept and returned by window
    // creation, the cursor query and the monitor queries.
    display_open_ = gtk_init_check(nullptr, nullptr);
    if (display_open_) {
        if (GdkDisplay* d = gdk_display_get_default()) display_name_ = gdk_display_get_name(d);
        (void)routes_pointer_by_hit_rect();  // settles what kind of surface the window is
    } else {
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
    if (pointer_conn_) xcb_disconnect(pointer_conn_);
}

void GtkBackend::attach_impl(Host& host) { host_ = &host; }

Status GtkBackend::create_window_impl(const WindowConfig& config) {
    if (!display_open_) return error(display_error_);
    // Labels key `windows_` and every state map, so a second window with the same label would
    // overwrite the first one's state.
    if (windows_.count(config.label)) return error("a window labelled " + config.label + " already exists");

    std::filesystem::path data = web_data_dir(host_->context().identity.identifier) / "webview";
    std::error_code ec;
    // The error is ignored on purpose; a folder that can't be made surfaces later through WebKit,
    // not here.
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
    // The hook's bool is the negation of the host's answer; the two interfaces use opposite
    // senses.
    hooks.close_requested = [host, label] { return !host->close_requested(label); };
    // Hooks capturing `this` rely on the backend outliving its windows, which the destructor keeps
    // by clearing `windows_` and `gone_` itself.
    hooks.destroyed = [this, label] { forget(label); };
    hooks.visibility = [this, label](bool visible) { remember_visibility(label, visible); };
    hooks.placement = [this, label](std::optional<Position> physical, double scale) {
        remember_placement(label, physical, scale);
    };
    hooks.pointer_crossing = [this, label](bool inside) {
        std::lock_guard lock(visibility_mutex_);
        pointer_inside_[label] = inside;
    };

    auto window = WebWindow::create(config, host_->context().icon, std::move(hooks), (data / "data").string(),
                                    (data / "cache").string());
    if (!window) return error(window.error());
    // Seeded before any signal fires, so `known_visibility` answers even for a window whose
    // visibility never changes.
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
    // Once the loop has ended every window reads as unknown, even if an entry is left in the map.
    if (loop_ended_ || it == visibility_.end()) return std::nullopt;
    return it->second;
}

void GtkBackend::remember_placement(const std::string& label, std::optional<Position> physical, double scale) {
    std::lock_guard lock(visibility_mutex_);
    // A missing physical position erases the entry, so `known_hover_facts` then gives nothing for
    // that visible window.
    if (physical)
        placement_[label] = Placement{*physical, scale};
    else
        placement_.erase(label);
}

std::optional<CursorPosition> GtkBackend::query_pointer() {
    std::lock_guard lock(pointer_mutex_);
    // A Wayland client has no global pointer: the main loop answers from the window's own.
    if (pointer_failed_ || display_name_.empty() || layer_surface()) return std::nullopt;
    if (!pointer_conn_) {
        int screen = 0;
        // Opened lazily once and kept until the destructor disconnects it.
        pointer_conn_ = xcb_connect(display_name_.c_str(), &screen);
        xcb_screen_iterator_t it{};
        if (!xcb_connection_has_error(pointer_conn_)) {
            it = xcb_setup_roots_iterator(xcb_get_setup(pointer_conn_));
            // Walks the root list to the connection's screen index, for example one step for
            // screen 1; on a connection error the iterator stays zeroed.
            for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
        }
        // `rem` of zero covers both a broken connection and a screen index past the list, and the
        // failure is permanent.
        if (!it.rem) {
            pointer_failed_ = true;
            return std::nullopt;
        }
        pointer_root_ = it.data->root;
    }
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(pointer_conn_, xcb_query_pointer(pointer_conn_, pointer_root_), nullptr);
    if (!reply) {
        // A connection that broke stays broken: the main loop answers from now on.
        pointer_failed_ = xcb_connection_has_error(pointer_conn_) != 0;
        return std::nullopt;
    }
    CursorPosition at{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
    // The reply is allocated by xcb and must be released with `free`.
    std::free(reply);
    return at;
}

std::optional<HoverFacts> GtkBackend::known_hover_facts(std::string_view window) {
    // A hidden window returns with only `visible` set. A visible one needs both a stored placement
    // and a pointer reading; the pointer is read after the visibility lock is released, so the two
    // mutexes never nest.
    HoverFacts facts;
    {
        std::lock_guard lock(visibility_mutex_);
        auto shown = visibility_.find(window);
        if (loop_ended_ || shown == visibility_.end()) return std::nullopt;
        facts.visible = shown->second;
        if (!facts.visible) return facts;
        auto place = placement_.find(window);
        if (place == placement_.end()) return std::nullopt;
        facts.position = place->second.position;
        facts.scale = place->second.scale;
    }
    auto cursor = query_pointer();
    if (!cursor) return std::nullopt;
    facts.cursor = *cursor;
    settle_stale_cursor(window, facts);
    return facts;
}

Result<HoverFacts> GtkBackend::hover_facts_impl(std::string_view window) {
    // On a layer surface the cursor is rebuilt from the window-local pointer, for example position
    // (100,50), local (10,20) and scale 2 giving (120,90); without a local reading the base value
    // stays.
    auto facts = Backend::hover_facts_impl(window);
    if (!facts || !facts->visible) return facts;
    if (layer_surface()) {
        // Where the pointer is over the window, from the window's own events.
        auto w = find(window);
        if (!w) return error(w.error());
        auto local = (*w)->pointer_in_window();
        if (local)
            facts->cursor = CursorPosition{facts->position.x + local->x * facts->scale,
                                           facts->position.y + local->y * facts->scale};
    }
    settle_stale_cursor(window, *facts);
    return facts;
}

void GtkBackend::settle_stale_cursor(std::string_view window, HoverFacts& facts) {
    // Applies only when the window routes the pointer by hit rect; otherwise the X position is
    // used as read.
    if (!routes_pointer_by_hit_rect()) return;
    {
        std::lock_guard lock(visibility_mutex_);
        auto it = pointer_inside_.find(window);
        // A window with no crossing entry counts as outside.
        if (it != pointer_inside_.end() && it->second) return;
    }
    // Not over the window, so not over the island inside it: far from it, wherever the stale
    // position says.
    facts.cursor = CursorPosition{-1e9, -1e9};
}

void GtkBackend::forget(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Kept in `gone_` rather than destroyed, because this runs from the window's own destroy
    // signal.
    gone_.push_back(std::move(it->second));
    windows_.erase(it);
    {
        std::lock_guard lock(visibility_mutex_);
        visibility_.erase(label);
        placement_.erase(label);
        pointer_inside_.erase(label);
    }
    // The host is told only after the maps are cleared, so any query it makes already finds the
    // window gone.
    if (host_) host_->window_destroyed(label);
}

int GtkBackend::run_impl() {
    // A quit that came before `run` returns its code without entering the loop.
    if (quit_requested_) return exit_code_;
    running_ = true;
    gtk_main();
    running_ = false;
    {
        // Asked after this, a window answers as the loop's other operations do: it is gone.
        std::lock_guard lock(visibility_mutex_);
        // Set under the lock because the `known_*` methods read it from other threads.
        loop_ended_ = true;
    }
    return exit_code_;
}

void GtkBackend::quit_impl(int code) {
    exit_code_ = code;
    quit_requested_ = true;
    // Outside the loop only the code and the request are recorded, and `run_impl` then returns at
    // once.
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
    // A message for an unknown or destroyed window is dropped silently.
    if (auto w = find(window)) (*w)->deliver(message);
}

// The pointer is owned by `windows_` and is valid only until `forget` moves the window to `gone_`.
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

Status GtkBackend::set_hit_rect_impl(std::string_view window, LogicalRect rect) {
    auto w = find(window);
    if (!w) return error(w.error());
    (*w)->set_hit_rect(rect);
    return {};
}

}  // namespace tavrel::shell::gtk

namespace tavrel::shell {

std::unique_ptr<Backend> create_platform_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace tavrel::shell
