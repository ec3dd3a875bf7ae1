/*
 * Checks a watcher that, on each pass, picks a monitor from the settings, moves its window to a
 * target on that monitor and reports through a "fullscreen" event whether the foreground window
 * covers that monitor. FakeWindow scripts the window and monitor queries and records every move, a
 * simulated foreground supplies the foreground window, and Rig joins them to a settings map and a
 * list of sent payloads. The tests cover the choice of monitor, placement with the scaled gap,
 * when events are sent, and the loop's one-second rhythm.
 */
#include "display/fullscreen_watcher.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/sim/sim_foreground.hpp"

namespace tavrel::display {
namespace {

using platform::ForegroundInfo;
using platform::RectI;

// Each empty optional makes that query fail; moves and list_requests record what the watcher asked
// for.
struct FakeWindow : DisplayWindow {
    bool present = true;
    std::optional<std::vector<Monitor>> list;
    // Two levels: an empty outer optional is a failed query, an empty inner one a query that found
    // no primary monitor.
    std::optional<std::optional<Monitor>> primary;
    std::optional<Size> size = Size{640, 480};
    std::optional<Position> position = Position{0, 0};
    std::vector<Position> moves;
    int list_requests = 0;

    bool exists() override { return present; }
    std::optional<std::vector<Monitor>> monitors() override {
        ++list_requests;
        return list;
    }
    std::optional<std::optional<Monitor>> primary_monitor() override { return primary; }
    std::optional<Size> outer_size() override { return size; }
    std::optional<Position> outer_position() override { return position; }
    void set_position(Position p) override { moves.push_back(p); }
};

const Monitor kLeft{"DP-1", {0, 0}, {1920, 1080}, 1.0};
const Monitor kRight{"HDMI-1", {1920, 0}, {2560, 1440}, 1.25};

struct Rig {
    FakeWindow window;
    platform::sim::SimForegroundWindow foreground;
    std::map<std::string, SortedJson> settings;
    std::vector<Json> events;
    // The lambdas capture this, so a Rig is used where it is built and never copied.
    FullscreenWatcher watcher{
        window, foreground,
        [this](std::string_view p) -> std::optional<SortedJson> {
            auto it = settings.find(std::string(p));
            if (it == settings.end()) return std::nullopt;
            return it->second;
        },
        [this](std::string_view name, const Json& payload) {
            EXPECT_EQ(name, "fullscreen");
            events.push_back(payload);
        },
        42};

    // Both monitors are listed and the left one is primary, so a pass with no usable name lands on
    // the left.
    Rig() {
        window.list = std::vector<Monitor>{kLeft, kRight};
        window.primary = kLeft;
    }
};

// x is the monitor's left edge plus half the spare width: (1920 - 640) / 2 = 640 on the left, 1920
// + (2560 - 640) / 2 = 2880 on the right. A name that is empty or not text skips the monitor list;
// a name not found, or a failed list, falls back to the primary.
TEST(FullscreenWatcher, ChoosesTheNamedMonitorElseThePrimary) {
    struct Case {
        const char* what;
        std::optional<SortedJson> monitor;
        bool list_fails;
        std::optional<Position> move;  // where the window at (0,0) is sent
        int list_requests;
    };
    // Window 640 wide: centred at x 640 on the left monitor, 1920 + 960 on the right one.
    const Case cases[] = {
        {"named monitor", SortedJson("HDMI-1"), false, Position{2880, 0}, 1},
        {"unplugged monitor", SortedJson("DP-9"), false, Position{640, 0}, 1},
        {"names are case-sensitive", SortedJson("hdmi-1"), false, Position{640, 0}, 1},
        {"empty id", SortedJson(""), false, Position{640, 0}, 0},
        {"number", SortedJson(1), false, Position{640, 0}, 0},
        {"missing", std::nullopt, false, Position{640, 0}, 0},
        {"list fails", SortedJson("HDMI-1"), true, Position{640, 0}, 1},
    };
    for (const auto& c : cases) {
        Rig rig;
        if (c.monitor) rig.settings["/display/monitor"] = *c.monitor;
        if (c.list_fails) rig.window.list.reset();
        rig.watcher.pass();
        // The window starts at (0,0), never on target, so every case moves once and sends its
        // first event.
        ASSERT_EQ(rig.window.moves.size(), 1u) << c.what;
        EXPECT_EQ(rig.window.moves[0], *c.move) << c.what;
        EXPECT_EQ(rig.window.list_requests, c.list_requests) << c.what;
        EXPECT_EQ(rig.events.size(), 1u) << c.what;
    }
}

// With the name not found and no primary, whether the query failed or found none, the pass stops
// before moving or deciding fullscreen.
TEST(FullscreenWatcher, NoMonitorAtAllMeansNoMoveAndNoEvent) {
    for (bool request_fails : {true, false}) {
        Rig rig;
        rig.settings["/display/monitor"] = "DP-9";
        rig.window.primary = request_fails ? std::optional<std::optional<Monitor>>()
                                           : std::optional<std::optional<Monitor>>(std::nullopt);
        rig.watcher.pass();
        EXPECT_TRUE(rig.window.moves.empty());
        EXPECT_TRUE(rig.events.empty());
        EXPECT_EQ(rig.watcher.last_fullscreen(), std::nullopt);
    }
}

TEST(FullscreenWatcher, PlacesWithTheScaledGapAndOnlyWhenOffTarget) {
    Rig rig;
    rig.settings["/display/monitor"] = "HDMI-1";
    rig.settings["/display/offsetY"] = 5;  // 6.25 physical pixels at 1.25
    // The right monitor's top 0 plus the gap 6 gives the target (2880, 6).
    rig.watcher.pass();
    ASSERT_EQ(rig.window.moves.size(), 1u);
    EXPECT_EQ(rig.window.moves[0], (Position{2880, 6}));

    rig.window.position = Position{2880, 6};
    // A window already at its target is not moved again.
    rig.watcher.pass();
    EXPECT_EQ(rig.window.moves.size(), 1u) << "already at the target";

    // Either query failing skips the move but not the fullscreen test.
    rig.window.position = Position{0, 0};
    // First the size query fails, then the position query; the foreground covers the right monitor
    // both times.
    for (int failing = 0; failing < 2; ++failing) {
        rig.window.size = failing == 0 ? std::nullopt : std::optional<Size>(Size{640, 480});
        rig.window.position = failing == 1 ? std::nullopt : std::optional<Position>(Position{0, 0});
        rig.foreground.set(ForegroundInfo{false, 7, "Game", RectI{1920, 0, 4480, 1440},
                                          RectI{1920, 0, 4480, 1440}});
        rig.watcher.pass();
        EXPECT_EQ(rig.window.moves.size(), 1u);
        EXPECT_EQ(rig.watcher.last_fullscreen(), true);
    }
}

// The first pass always sends the current value; later passes send only when it changes.
TEST(FullscreenWatcher, SendsTheEventFirstThenOnlyOnAChange) {
    Rig rig;
    const RectI left{0, 0, 1920, 1080};
    const RectI right{1920, 0, 4480, 1440};
    auto pass = [&] {
        rig.watcher.pass();
        return rig.events;
    };
    using Events = std::vector<Json>;

    EXPECT_EQ(pass(), (Events{false})) << "first pass sends false";
    EXPECT_EQ(pass(), (Events{false})) << "no change, no event";

    rig.foreground.set(ForegroundInfo{false, 7, "Game", left, left});
    EXPECT_EQ(pass(), (Events{false, true}));

    // A pass that ends early keeps the state: no repeat of true afterwards.
    rig.window.present = false;
    // A missing window, then a missing primary monitor, each end the pass early without touching
    // the last value.
    pass();
    rig.window.present = true;
    rig.window.primary = std::nullopt;
    pass();
    rig.window.primary = kLeft;
    // Back on the left monitor with the same foreground, the value is still true, so nothing new
    // is sent.
    EXPECT_EQ(pass(), (Events{false, true}));

    // The same game on the monitor not chosen is not fullscreen for the island.
    rig.foreground.set(ForegroundInfo{false, 7, "Game", right, right});
    EXPECT_EQ(pass(), (Events{false, true, false}));
    rig.settings["/display/monitor"] = "HDMI-1";
    // Choosing the right monitor by name makes the same foreground count as fullscreen.
    EXPECT_EQ(pass(), (Events{false, true, false, true}));

    rig.foreground.set(ForegroundInfo{true, 7, "Chrome", right, right});
    // A zoomed window covering the monitor is not fullscreen.
    EXPECT_EQ(pass(), (Events{false, true, false, true, false}));
}

// display_loop runs a pass and then sleeps one second; the third sleep throws to get out of the
// loop.
TEST(FullscreenWatcher, LoopPassesOncePerSecond) {
    // The loop never returns; its rhythm is checked through a clock that stops it.
    struct StopClock : Clock {
        int sleeps = 0;
        // Only sleep_for matters here; the clock's times stay at zero.
        int64_t now_unix_ms() override { return 0; }
        std::chrono::steady_clock::duration monotonic() override { return {}; }
        void sleep_for(std::chrono::nanoseconds d) override {
            EXPECT_EQ(d, std::chrono::seconds(1));
            if (++sleeps == 3) throw 0;
        }
    } clock;
    Rig rig;
    EXPECT_ANY_THROW(display_loop(rig.watcher, clock));
    EXPECT_EQ(clock.sleeps, 3);
    // The fake never updates position on a move, so each pass moves again and the moves count the
    // passes.
    EXPECT_EQ(rig.window.moves.size(), 3u) << "one pass before each sleep";
}

}  // namespace
}  // namespace tavrel::display
