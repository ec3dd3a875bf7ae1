#pragma once
// Click-through for the island window: the window lets the pointer through everywhere but over
// the island's rectangle (HitRegion, as the page reports it). The watcher polls the cursor,
// switches click-through when the cursor crosses the rectangle's edge and tells the page with
// "pill-hover". It polls quickly only while the cursor is near the island.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "app/hit_region.hpp"
#include "base/clock.hpp"
#include "shell/app.hpp"
#include "shell/types.hpp"
#include "shell/window.hpp"

namespace tavrel::lib {

inline constexpr std::chrono::milliseconds HOVER_NEAR_DELAY{25};
inline constexpr std::chrono::milliseconds HOVER_FAR_DELAY{80};
// How far left, right and below the rectangle still counts as near; above it everything does.
inline constexpr double HOVER_NEAR_MARGIN = 200.0;
inline constexpr std::string_view PILL_HOVER_EVENT = "pill-hover";

// A point in the window's logical pixels, relative to its outer top-left corner.
struct LogicalPoint {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPoint&) const = default;
};

// The cursor (physical screen pixels) in the window's logical pixels.
LogicalPoint logical_cursor(shell::CursorPosition cursor, shell::Position window, double scale);

struct HoverDecision {
    bool inside = false;  // on the rectangle, its four edges included
    bool near = false;    // within the margins: the next look comes soon
    bool operator==(const HoverDecision&) const = default;
};

HoverDecision hover_decision(LogicalPoint cursor, const Rect& region);

class HoverWatcher {
public:
    // `main` is the island window; `region` the rectangle the page reports.
    HoverWatcher(shell::Window main, std::shared_ptr<const HitRegion> region);

    // The sleep before the next pass: short while the cursor was last seen near the island
    // (and before the first measurement).
    std::chrono::milliseconds delay() const { return near_ ? HOVER_NEAR_DELAY : HOVER_FAR_DELAY; }

    // One measurement. A hidden window or any failed query leaves everything as it was; the
    // first measurement and every change of inside switch click-through (without waiting for
    // the window system) and send "pill-hover".
    void pass();

    bool near() const { return near_; }
    std::optional<bool> last_inside() const { return last_inside_; }

private:
    void apply(bool inside);

    shell::Window main_;
    std::shared_ptr<const HitRegion> region_;
    bool near_ = true;
    std::optional<bool> last_inside_;
};

// Sleeps, then measures, `passes` times; forever when nothing.
void run_hover_watcher(HoverWatcher& watcher, Clock& clock, std::optional<long> passes = std::nullopt);

// The thread body: watches `main` against the managed HitRegion for the life of the process.
[[noreturn]] void hover_watcher(const shell::App& app, const shell::Window& main);

}  // namespace tavrel::lib
