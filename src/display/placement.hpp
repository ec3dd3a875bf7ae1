#pragma once
// Where the island window belongs and whether a fullscreen application covers its monitor.
// Pure functions, so every rule is checked by a table.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "platform/foreground.hpp"

namespace tavrel::display {

struct PointI {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const PointI&, const PointI&) = default;
};

struct SizeU {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const SizeU&, const SizeU&) = default;
};

// A monitor as the window system lists it, in physical pixels. `scale` is the effective DPI
// over 96 (1.0 when unknown); `name` is the id the settings store.
struct Monitor {
    std::optional<std::string> name;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double scale = 1.0;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

inline constexpr double kMaxOffsetY = 400.0;

int32_t saturate_i32(int64_t v);
// Rounds nothing: callers round first. NaN gives 0.
int32_t saturate_i32(double v);

// "/display/monitor": only a non-empty string names a monitor.
std::optional<std::string> monitor_id(const std::optional<SortedJson>& setting);

// "/display/offsetY" (logical pixels, any JSON number, else 0) clamped to 0..400, scaled to
// physical pixels and rounded half away from zero.
int32_t gap_pixels(const std::optional<SortedJson>& offset_y, double scale);

// Top centre of the monitor's full area, `gap` below its top edge.
PointI placement_target(const Monitor& monitor, SizeU window_outer, int32_t gap);

// True when the foreground window covers the whole monitor whose top-left corner is
// (mon_x, mon_y) and is neither maximised, ours, nor one of the desktop's own windows.
bool is_fullscreen(const std::optional<platform::ForegroundInfo>& fg, uint32_t own_pid,
                   int32_t mon_x, int32_t mon_y);

}  // namespace tavrel::display
