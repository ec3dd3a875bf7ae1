/*
 * Checks the placement helpers on edge values: monitor_id for the chosen monitor's name,
 * gap_pixels for the vertical offset in physical pixels, placement_target for where the window
 * goes on a monitor, and is_fullscreen for whether the foreground window covers a monitor. The
 * int32 limits show that sums saturate instead of wrapping.
 */
#include "display/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrel::display {
namespace {

using platform::ForegroundInfo;
using platform::RectI;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Only a non-empty string names a monitor; other JSON types and a missing setting give none.
TEST(MonitorId, OnlyNonEmptyTextNamesAMonitor) {
    EXPECT_EQ(monitor_id(SortedJson("HDMI-1")), "HDMI-1");
    EXPECT_EQ(monitor_id(SortedJson("")), std::nullopt);
    EXPECT_EQ(monitor_id(SortedJson(2)), std::nullopt);
    EXPECT_EQ(monitor_id(SortedJson::object()), std::nullopt);
    EXPECT_EQ(monitor_id(std::nullopt), std::nullopt);
}

// The offset is clamped to 0..400 before scaling: 1000 becomes 400 and 400 x 1.25 = 500, while 400
// x 1e300 still saturates. Only numbers count, so text and booleans give 0, as does a NaN scale;
// the product rounds half away from zero.
TEST(GapPixels, ClampsScalesAndRoundsHalfAwayFromZero) {
    struct Case {
        std::optional<SortedJson> offset;
        double scale;
        int32_t gap;
    };
    const Case cases[] = {
        {SortedJson(-10), 1.0, 0},
        {SortedJson(1000), 1.25, 500},
        {SortedJson("12"), 1.0, 0},
        {std::nullopt, 2.0, 0},
        {SortedJson(5), 1.25, 6},     // 6.25
        {SortedJson(2), 1.25, 3},     // 2.5 goes away from zero
        {SortedJson(0.5), 1.0, 1},
        {SortedJson(7u), 1.0, 7},     // unsigned
        {SortedJson(12.4), 1.0, 12},  // fraction
        {SortedJson(true), 1.0, 0},
        {SortedJson(10), std::nan(""), 0},
        {SortedJson(400), 1e300, kMax},  // saturates instead of overflowing
        {SortedJson(400), -1e300, kMin},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gap_pixels(c.offset, c.scale), c.gap)
            << (c.offset ? c.offset->dump() : "missing") << " x " << c.scale;
    }
}

// x is the monitor's left edge plus (monitor width - window width) / 2, signed and truncating
// toward zero, and y is its top plus the gap: -1920 + 1519 / 2 = -1920 + 759 = -1161, and 100 +
// 640 = 740 with -1080 + 12 = -1068.
TEST(PlacementTarget, CentresOnTheFullMonitorAndSaturates) {
    struct Case {
        int32_t mon_x, mon_y;
        uint32_t mon_w, win_w;
        int32_t gap;
        Position target;
    };
    const Case cases[] = {
        {-1920, 0, 1920, 401, 0, {-1161, 0}},
        {0, 0, 1920, 1921, 0, {0, 0}},   // -1 / 2 truncates to 0
        {0, 0, 1920, 1923, 0, {-1, 0}},  // -3 / 2 is -1
        {100, -1080, 1920, 640, 12, {740, -1068}},
        {kMax, kMax, 4'000'000'000u, 0, 400, {kMax, kMax}},
        {kMin, kMin, 0, 4'000'000'000u, kMin, {kMin, kMin}},
    };
    for (const auto& c : cases) {
        Monitor m{"M", {c.mon_x, c.mon_y}, {c.mon_w, 1080}, 1.0};
        EXPECT_EQ(placement_target(m, Size{c.win_w, 480}, c.gap), c.target)
            << c.mon_x << " " << c.mon_w << " " << c.win_w;
    }
}

// Fullscreen needs a foreground window that is not zoomed, not of the process id given second (42)
// and not of an excluded shell class, compared exactly, whose rectangle reaches the monitor's on
// every side. RectI holds edges, so other spans x 1920 to 3840; the last case shows a window
// covering its own monitor can still be false.
TEST(IsFullscreen, CoversTheChosenMonitorWithoutExclusions) {
    const RectI mon{0, 0, 1920, 1080};
    const RectI other{1920, 0, 3840, 1080};
    const std::optional<RectI> none;
    const std::optional<std::string> no_class;
    struct Case {
        const char* what;
        bool zoomed;
        uint32_t pid;
        std::optional<std::string> cls;
        std::optional<RectI> window, monitor;
        bool fullscreen;
    };
    const Case cases[] = {
        {"borderless game", false, 500, "UnityWndClass", mon, mon, true},
        {"maximised browser", true, 500, "Chrome_WidgetWin_1", mon, mon, false},
        {"own window", false, 42, "Tavrel", mon, mon, false},
        {"taskbar", false, 500, "Shell_TrayWnd", mon, mon, false},
        {"second taskbar", false, 500, "Shell_SecondaryTrayWnd", mon, mon, false},
        {"desktop", false, 500, "Progman", mon, mon, false},
        {"desktop worker", false, 500, "WorkerW", mon, mon, false},
        {"class compared exactly", false, 500, "progman", mon, mon, true},
        {"unreadable class excludes nothing", false, 500, no_class, mon, mon, true},
        {"no window rectangle", false, 500, "Game", none, mon, false},
        {"no monitor", false, 500, "Game", mon, none, false},
        {"larger on every side", false, 500, "Game", RectI{-8, -8, 1928, 1088}, mon, true},
        {"one pixel short", false, 500, "Game", RectI{0, 0, 1920, 1079}, mon, false},
        {"same game on another monitor", false, 500, "Game", other, other, false},
    };
    for (const auto& c : cases) {
        const ForegroundInfo fg{c.zoomed, c.pid, c.cls, c.window, c.monitor};
        EXPECT_EQ(is_fullscreen(fg, 42, 0, 0), c.fullscreen) << c.what;
    }
    // Without a foreground window the answer is false.
    EXPECT_FALSE(is_fullscreen(std::nullopt, 42, 0, 0)) << "no foreground window";
}

}  // namespace
}  // namespace tavrel::display
