#pragma once
// A window by label. Every operation may be called from any thread: it is carried out by the
// main thread's run loop and the caller waits for its answer (is_visible may be answered at
// once from what the backend keeps); called on the main thread it runs at once. Each can fail (the window is gone, the loop has ended, the window system refused).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/types.hpp"

namespace tavrel::shell {

class App;
namespace detail {
class AppCore;
}

class Window {
public:
    const std::string& label() const { return label_; }
    App app() const;

    Result<bool> is_visible() const;
    Result<CursorPosition> cursor_position() const;  // on the screen
    Result<Position> outer_position() const;
    Result<Size> outer_size() const;
    Result<double> scale_factor() const;
    // Visibility, then (only when visible) cursor, outer position and scale, in one trip to
    // the main loop; fails as soon as one of them does.
    Result<HoverFacts> hover_facts() const;
    Result<std::vector<Monitor>> available_monitors() const;
    Result<std::optional<Monitor>> primary_monitor() const;

    Status show() const;
    Status set_focus() const;
    Status set_position(Position position) const;
    // Click-through: while on, the pointer reaches whatever lies beneath the window.
    Status set_ignore_cursor_events(bool ignore) const;
    // The island's rectangle: where the window keeps taking the pointer while click-through is
    // on, on a window system that tells a program where the pointer is only over its own
    // windows. Elsewhere nothing changes.
    Status set_hit_rect(LogicalRect rect) const;

private:
    friend class App;
    friend class detail::AppCore;
    Window(std::shared_ptr<detail::AppCore> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}

    std::shared_ptr<detail::AppCore> core_;
    std::string label_;
};

}  // namespace tavrel::shell
