#pragma once
// Where the island window belongs and whether a fullscreen application covers its monitor.
// Pure functions, so every rule is checked by a table.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "platform/foreground.hpp"
#include "shell/types.hpp"

namespace tavrel::display {

// Window-system values in physical pixels; a monitor's `name` is the id the settings store.
using shell::Monitor;
using shell::Position;
using shell::Size;

inline constexpr double kMaxOffsetY = 400.0;

int32_t saturate_i32(int64_t v);

// "/display/monitor": only a non-empty string names a monitor.
std::optional<std::string> monitor_id(const std::optional<SortedJson>& setting);

// "/display/offsetY" (logical pixels, any JSON number, else 0) clamped to 0..400, scaled to
// physical pixels and rounded half away from zero.
int32_t gap_pixels(const std::optional<SortedJson>& offset_y, double scale);

// Top centre of the monitor's full area, `gap` below its top edge.
Position placement_target(const Monitor& monitor, Size window_outer, int32_t gap);

// True when the foreground window covers the whole monitor whose top-left corner is
// (mon_x, mon_y) and is neither maximised, ours, nor one of the desktop's own windows.
bool is_fullscreen(const std::optional<platform::ForegroundInfo>& fg, uint32_t own_pid,
                   int32_t mon_x, int32_t mon_y);

}  // namespace tavrel::display
