/*
 * Computes the island's placement and the fullscreen test from plain values, with no window-system
 * calls. Settings arrive as optional JSON; a wrong type falls back to "no monitor" or a zero
 * offset. Coordinates are widened to 64 bits and clamped back into the int32 range.
 */
#include "display/placement.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/saturate.hpp"

namespace tavrel::display {

namespace {
constexpr auto kI32Min = std::numeric_limits<int32_t>::min();
constexpr auto kI32Max = std::numeric_limits<int32_t>::max();

// The desktop and taskbar windows: in front of everything without being an application.
constexpr std::array<std::string_view, 4> kShellClasses = {
    "Shell_TrayWnd", "Shell_SecondaryTrayWnd", "Progman", "WorkerW"};
}  // namespace

// Clamps instead of wrapping, so 3000000000 becomes 2147483647 rather than a negative coordinate.
int32_t saturate_i32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, kI32Min, kI32Max));
}

std::optional<std::string> monitor_id(const std::optional<SortedJson>& setting) {
    if (!setting || !setting->is_string()) return std::nullopt;
    const auto& text = setting->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
}

int32_t gap_pixels(const std::optional<SortedJson>& offset_y, double scale) {
    double logical = 0.0;
    if (offset_y && offset_y->is_number()) logical = offset_y->get<double>();
    logical = std::clamp(logical, 0.0, kMaxOffsetY);
    // Example: offsetY 20 at scale 1.5 gives 30. An offset of 500 is first clamped to 400, so at
    // scale 1.5 it gives 600. A string or a missing value counts as 0.
    return saturate_cast<int32_t>(std::round(logical * scale));
}

Position placement_target(const Monitor& monitor, Size window_outer, int32_t gap) {
    // 64-bit throughout: a window wider than any monitor or a monitor far off the origin
    // must not overflow. Division truncates toward zero.
    const int64_t spare = int64_t{monitor.size.width} - int64_t{window_outer.width};
    // Example: a monitor 1920 wide at x = -1920 with a window 300 wide gives spare 1620 and half
    // 810, so x = -1110. A window one pixel wider than the monitor gives spare -1, and -1 / 2 is
    // 0.
    return Position{saturate_i32(int64_t{monitor.position.x} + spare / 2),
                    saturate_i32(int64_t{monitor.position.y} + int64_t{gap})};
}

bool is_fullscreen(const std::optional<platform::ForegroundInfo>& fg, uint32_t own_pid,
                   int32_t mon_x, int32_t mon_y) {
    if (!fg) return false;
    if (fg->zoomed) return false;
    if (fg->pid == own_pid) return false;
    if (fg->class_name &&
        std::find(kShellClasses.begin(), kShellClasses.end(), *fg->class_name) !=
            kShellClasses.end())
        return false;
    if (!fg->window_rect || !fg->monitor_rect) return false;
    const auto& w = *fg->window_rect;
    const auto& m = *fg->monitor_rect;
    // Only the monitor the island was placed on counts, so a fullscreen application on another
    // monitor gives false.
    if (m.left != mon_x || m.top != mon_y) return false;
    // The comparisons are inclusive, so a window exactly the size of the monitor, or larger on any
    // side, counts as covering it.
    return w.left <= m.left && w.top <= m.top && w.right >= m.right && w.bottom >= m.bottom;
}

}  // namespace tavrel::display
