#pragma once
// The window `main` as GTK 3 and WebKitGTK make it: a transparent, undecorated toplevel holding
// one web view that shows the page from our own scheme. Every method runs on the GTK main
// thread; the backend takes care of getting there.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/types.hpp"

namespace tavrel::shell::gtk {

struct WindowHooks {
    // A page file by path ("/index.html"); nothing when it is not in the table.
    std::function<std::optional<Asset>(std::string_view path)> asset;
    // One request text from the page; `local` tells whether the page showing is our own.
    std::function<void(bool local, std::string_view text)> message;
    // A new document was committed: what the previous one registered is gone.
    std::function<void()> loaded;
    // The user or the window system asked to close; true keeps the window.
    std::function<bool()> close_requested;
    // The window is gone.
    std::function<void()> destroyed;
    // The window was shown or hidden; says whether it is visible now.
    std::function<void(bool visible)> visibility;
    // The window's outer top-left in physical pixels and its scale, each time they may have
    // changed: nothing while they are being found out again.
    std::function<void(std::optional<Position> physical, double scale)> placement;
    // The pointer came onto the window or left it.
    std::function<void(bool inside)> pointer_crossing;
};

class WebWindow {
public:
    // Creates the window hidden (unless the configuration says visible) and starts loading the page.
    // `data_dir` holds the web view's local storage, `cache_dir` its caches (neither is used
    // for an incognito window).
    static Result<std::unique_ptr<WebWindow>> create(const WindowConfig& config, const Icon& icon,
                                                     WindowHooks hooks,
                                                     const std::string& data_dir,
                                                     const std::string& cache_dir);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const;
    bool alive() const;

    bool is_visible() const;
    Result<Position> outer_position() const;
    Result<Size> outer_size() const;
    double scale_factor() const;
    Status show();
    Status focus();
    Status set_position(Position physical);
    Status set_ignore_cursor_events(bool ignore);
    void set_hit_rect(LogicalRect rect);
    // The pointer in the window's logical pixels, as the window system last told it.
    std::optional<CursorPosition> pointer_in_window() const;

    // Hands one message (JSON text of the bridge) to the page.
    void deliver(std::string_view message);

    struct Impl;

private:
    explicit WebWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// These three are settled once the display is open (GtkBackend asks them first, on the main
// thread); any thread may ask them after that.
//
// Whether the X display is a Wayland compositor's XWayland: its pointer position goes stale
// over the compositor's own clients, and the compositor gives the pointer to the whole of an X
// window whatever the window's input shape says.
bool through_xwayland();
// Whether the window is an overlay surface of a Wayland compositor (wlr layer-shell).
bool layer_surface();
// Either: the pointer reaches the window only over the island while click-through is on, and
// only the window's own crossing events say whether it is over the window.
bool routes_pointer_by_hit_rect();

// Screen-wide queries, in physical pixels.
Result<CursorPosition> cursor_position();
Result<std::vector<Monitor>> monitors();
Result<std::optional<Monitor>> primary_monitor();

}  // namespace tavrel::shell::gtk
