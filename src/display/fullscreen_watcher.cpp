/*
 * Runs the watcher's once-a-second pass. Each pass reads the monitor and offset settings and picks
 * a monitor. It moves the window back to the top centre of that monitor whenever it stands
 * elsewhere. Then it tests the foreground window and emits "fullscreen" only when the answer
 * differs from the previous pass. last_fullscreen_ is the only state kept between passes.
 * display_loop drives pass() for the life of the thread.
 */
#include "display/fullscreen_watcher.hpp"

#include <utility>

namespace tavrel::display {

FullscreenWatcher::FullscreenWatcher(DisplayWindow& window, platform::ForegroundWindow& foreground,
                                     SettingFn setting, EmitFn emit, uint32_t own_pid)
    : window_(window),
      foreground_(foreground),
      setting_(std::move(setting)),
      emit_(std::move(emit)),
      own_pid_(own_pid) {}

// A named monitor that is missing from the list, or a list query that fails, falls through to the
// primary monitor. Both a failed primary query and a system with no primary give nothing, and
// pass() then stops.
std::optional<Monitor> FullscreenWatcher::choose_monitor(const std::optional<std::string>& id) {
    if (id) {
        // An unplugged monitor falls back to the primary one until it returns.
        if (auto list = window_.monitors()) {
            for (auto& m : *list)
                if (m.name == *id) return std::move(m);
        }
    }
    auto primary = window_.primary_monitor();
    if (!primary) return std::nullopt;
    return std::move(*primary);
}

void FullscreenWatcher::pass() {
    if (!window_.exists()) return;

    const auto id = monitor_id(setting_(kMonitorSetting));
    const auto offset = setting_(kOffsetSetting);

    const auto monitor = choose_monitor(id);
    if (!monitor) return;  // nowhere to go: no move, no test, no event

    // The gap is taken from the offset setting and scaled by the chosen monitor's own scale
    // factor. The same offset therefore gives different physical gaps on monitors with different
    // scaling.
    const int32_t gap = gap_pixels(offset, monitor->scale_factor);
    if (auto size = window_.outer_size()) {
        if (auto position = window_.outer_position()) {
            // Every pass, so a window that something else moved comes back.
            const Position target = placement_target(*monitor, *size, gap);
            if (*position != target) window_.set_position(target);
        }
    }

    const bool fullscreen = is_fullscreen(foreground_.query(), own_pid_, monitor->position.x,
                                          monitor->position.y);
    // Before the first test last_fullscreen_ is empty, and an empty optional never equals a bool.
    // So the first pass that gets here always emits, whether the answer is true or false.
    if (last_fullscreen_ != fullscreen) emit_(kFullscreenEvent, Json(fullscreen));
    last_fullscreen_ = fullscreen;
}

void display_loop(FullscreenWatcher& watcher, Clock& clock) {
    for (;;) {
        watcher.pass();
        clock.sleep_for(kPassPeriod);
    }
}

}  // namespace tavrel::display
