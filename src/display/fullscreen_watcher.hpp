#pragma once
// Keeps the island window at the top centre of the chosen monitor and tells the page, with the
// event "fullscreen", whether an application covers that monitor. One pass a second.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "base/ports.hpp"
#include "display/placement.hpp"
#include "platform/foreground.hpp"

namespace tavrel::display {

inline constexpr std::chrono::seconds kPassPeriod{1};
inline constexpr const char* kFullscreenEvent = "fullscreen";
inline constexpr const char* kMonitorSetting = "/display/monitor";
inline constexpr const char* kOffsetSetting = "/display/offsetY";

// The window operations the watcher needs, all on the window "main" in physical pixels.
// Every query may fail (nothing); set_position is queued and not awaited.
class DisplayWindow {
public:
    virtual ~DisplayWindow() = default;
    virtual bool exists() = 0;
    virtual std::optional<std::vector<Monitor>> monitors() = 0;
    // Outer nothing: the request failed; inner nothing: there is no primary monitor.
    virtual std::optional<std::optional<Monitor>> primary_monitor() = 0;
    virtual std::optional<Size> outer_size() = 0;
    virtual std::optional<Position> outer_position() = 0;
    virtual void set_position(Position target) = 0;
};

class FullscreenWatcher {
public:
    FullscreenWatcher(DisplayWindow& window, platform::ForegroundWindow& foreground,
                      SettingFn setting, EmitFn emit, uint32_t own_pid);

    // One pass: place the window, test for fullscreen, send the event on a change.
    void pass();

    // The value last sent; nothing before the first pass that reached the test.
    std::optional<bool> last_fullscreen() const { return last_fullscreen_; }

private:
    std::optional<Monitor> choose_monitor(const std::optional<std::string>& id);

    DisplayWindow& window_;
    platform::ForegroundWindow& foreground_;
    SettingFn setting_;
    EmitFn emit_;
    uint32_t own_pid_;
    std::optional<bool> last_fullscreen_;
};

// The thread body: a pass at once, then one after every period, for the life of the process.
[[noreturn]] void display_loop(FullscreenWatcher& watcher, Clock& clock);

}  // namespace tavrel::display
