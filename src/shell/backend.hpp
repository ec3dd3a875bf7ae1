#pragma once
// What a window system must provide for the shell. The shell core calls the *_impl methods;
// the backend calls back through Host. Apart from wake_impl and known_visibility, everything
// runs on the main thread (the thread that runs the loop), so a backend needs no locking of
// its own beyond those two.
//
// Two backends: gtk/ (a real window with a web view) and headless/ (no window; a scriptable
// desktop for tests and for the browser harness).

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/types.hpp"

namespace tavrel::shell {

class Window;
namespace detail {
class AppCore;
}

// The shell core as a backend sees it.
class Host {
public:
    // Runs the work posted to the main loop. Call it on the main thread after wake_impl.
    virtual void drain() = 0;
    // A message from the page of `window` (one JSON text of the bridge). `local` tells whether
    // it came from the page's own embedded content; nothing else may call commands.
    virtual void page_message(std::string_view window, bool local, std::string_view text) = 0;
    // The page of `window` (re)loaded: listeners it registered before are gone.
    virtual void page_loaded(std::string_view window) = 0;
    // The user or the window system asks to close `window`. False: keep it open.
    virtual bool close_requested(std::string_view window) = 0;
    // `window` is gone (the backend has already forgotten it).
    virtual void window_destroyed(std::string_view window) = 0;
    // The embedded page files; may be called from any thread.
    virtual const AssetTable& assets() const = 0;
    virtual const Context& context() const = 0;

protected:
    ~Host() = default;
};

class Backend {
public:
    virtual ~Backend() = default;

protected:
    friend class detail::AppCore;
    friend class Window;

    // Once, before anything else.
    virtual void attach_impl(Host& host) = 0;
    // Creates a window from its configuration, before the loop runs. A window created hidden
    // stays hidden until show_impl.
    virtual Status create_window_impl(const WindowConfig& config) = 0;
    // Runs the loop until quit_impl; answers the code given to it.
    virtual int run_impl() = 0;
    virtual void quit_impl(int code) = 0;
    // Any thread: have Host::drain called on the main thread soon. Also before run_impl.
    virtual void wake_impl() = 0;
    // Hands one message (JSON text of the bridge) to the page of `window`.
    virtual void deliver_impl(std::string_view window, std::string_view message) = 0;

    virtual Result<bool> is_visible_impl(std::string_view window) = 0;
    // Any thread, without a trip to the main loop: is_visible_impl's answer, for a backend that
    // keeps it as the window is shown and hidden; nothing: ask on the main thread.
    virtual std::optional<bool> known_visibility(std::string_view) { return std::nullopt; }
    virtual Result<CursorPosition> cursor_position_impl() = 0;
    virtual Result<Position> outer_position_impl(std::string_view window) = 0;
    virtual Result<Size> outer_size_impl(std::string_view window) = 0;
    virtual Result<double> scale_factor_impl(std::string_view window) = 0;
    virtual Result<std::vector<Monitor>> monitors_impl() = 0;
    // The four queries above in the order the hover watcher asks them; a backend that can
    // answer them more cheaply together overrides it.
    virtual Result<HoverFacts> hover_facts_impl(std::string_view window) {
        HoverFacts facts;
        auto visible = is_visible_impl(window);
        if (!visible) return error(visible.error());
        facts.visible = *visible;
        if (!facts.visible) return facts;
        auto cursor = cursor_position_impl();
        if (!cursor) return error(cursor.error());
        auto position = outer_position_impl(window);
        if (!position) return error(position.error());
        auto scale = scale_factor_impl(window);
        if (!scale) return error(scale.error());
        facts.cursor = *cursor;
        facts.position = *position;
        facts.scale = *scale;
        return facts;
    }
    // Any thread, without a trip to the main loop: hover_facts_impl's answer, for a backend
    // that keeps the window's place as it changes and reads the pointer on a connection of its
    // own; nothing: ask on the main thread.
    virtual std::optional<HoverFacts> known_hover_facts(std::string_view) { return std::nullopt; }
    virtual Result<std::optional<Monitor>> primary_monitor_impl() = 0;
    virtual Status show_impl(std::string_view window) = 0;
    virtual Status set_focus_impl(std::string_view window) = 0;
    virtual Status set_position_impl(std::string_view window, Position position) = 0;
    virtual Status set_ignore_cursor_events_impl(std::string_view window, bool ignore) = 0;
    // Only a backend whose click-through needs the island's rectangle keeps it.
    virtual Status set_hit_rect_impl(std::string_view, LogicalRect) { return {}; }
};

// The backend an executable is linked with: each executable defines it once (the window
// program with gtk/, the headless host with headless/).
std::unique_ptr<Backend> create_platform_backend();

}  // namespace tavrel::shell
