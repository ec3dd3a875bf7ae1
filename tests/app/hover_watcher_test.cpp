#include "app/hover_watcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app/headless_app.hpp"

namespace tavrel::lib {
namespace {

using namespace std::chrono_literals;
using test::HeadlessApp;
using ::testing::ElementsAre;
namespace ops = shell::headless::ops;

struct DecisionCase {
    const char* what;
    LogicalPoint cursor;
    Rect region;
    HoverDecision expected;
};

TEST(HoverDecision, Table) {
    const Rect island{100, 0, 200, 40};  // right edge 300, bottom edge 40
    const DecisionCase cases[] = {
        {"top-left corner", {100, 0}, island, {true, true}},
        {"right edge", {300, 20}, island, {true, true}},
        {"bottom edge", {200, 40}, island, {true, true}},
        {"bottom-right corner", {300, 40}, island, {true, true}},
        {"just past the right edge", {300.01, 20}, island, {false, true}},
        {"150 left", {-50, 20}, island, {false, true}},
        {"200 left", {-100, 20}, island, {false, true}},
        {"250 left", {-150, 20}, island, {false, false}},
        {"200 right", {500, 20}, island, {false, true}},
        {"201 right", {501, 20}, island, {false, false}},
        {"far above", {200, -5000}, island, {false, true}},
        {"above, beyond the side margin", {600, -5000}, island, {false, false}},
        {"200 below", {200, 240}, island, {false, true}},
        {"201 below", {200, 241}, island, {false, false}},
        {"zero rectangle, on its point", {0, 0}, {}, {true, true}},
        {"zero rectangle, beside it", {0.5, 0}, {}, {false, true}},
        {"zero rectangle, far below", {0, 300}, {}, {false, false}},
        {"negative size holds nothing", {5, 5}, {10, 10, -10, -10}, {false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(hover_decision(c.cursor, c.region), c.expected) << c.what;
}

TEST(HoverDecision, CursorInLogicalPixels) {
    // Scale 1.5: 30 physical pixels right of the window's left edge is 20 logical pixels.
    EXPECT_EQ(logical_cursor({130, 40}, {100, 10}, 1.5), (LogicalPoint{20, 20}));
    // Left of and above a window on a second monitor.
    EXPECT_EQ(logical_cursor({1900, 0}, {1920, 10}, 2.0), (LogicalPoint{-10, -5}));
}

// The "pill-hover" payloads the app sent.
class PillHover {
public:
    explicit PillHover(const shell::App& app) {
        app.listen(std::string(PILL_HOVER_EVENT), [this](std::string_view, const Json& payload) {
            std::lock_guard lock(mutex_);
            values_.push_back(payload.get<bool>());
        });
    }
    std::vector<bool> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<bool> values_;
};

// The watcher on the test thread against the island window of a running headless shell.
// The window sits at (100, 0) on a monitor of scale 1.5; the island is 20..80 x 0..30 logical,
// so 130..220 x 0..45 physical on the screen.
class HoverWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.start();
        shell_.backend().update_window("main", [](shell::headless::WindowState& w) {
            w.visible = true;
            w.position = {100, 0};
            w.scale_factor = 1.5;
        });
        region_->set({20, 0, 60, 30});
        cursor(1000, 900);  // far away
        watcher_.emplace(shell_.main(), region_);
    }

    void cursor(double x, double y) { shell_.backend().set_cursor({x, y}); }
    void set_visible(bool visible) {
        shell_.backend().update_window("main", [&](auto& w) { w.visible = visible; });
    }
    // One pass, then what it switched once the loop has served it.
    void pass() {
        watcher_->pass();
        shell_.sync();
    }
    std::vector<std::string> switches() const {
        std::vector<std::string> out;
        for (const auto& op : shell_.ops())
            if (op.rfind(ops::set_ignore_cursor_events, 0) == 0) out.push_back(op);
        return out;
    }
    bool click_through() const { return shell_.backend().window("main")->ignore_cursor_events; }

    HeadlessApp shell_;
    PillHover events_{shell_.app()};
    std::shared_ptr<HitRegion> region_ = std::make_shared<HitRegion>();
    std::optional<HoverWatcher> watcher_;  // once the window exists
};

TEST_F(HoverWatcherTest, FirstMeasurementAppliesThenOnlyChangesDo) {
    pass();
    EXPECT_THAT(switches(), ElementsAre("set_ignore_cursor_events true"));
    EXPECT_THAT(events_.values(), ElementsAre(false));

    pass();  // the same answer: nothing new
    cursor(131, 44);  // inside, near the bottom-left corner
    pass();
    pass();
    cursor(230, 20);  // out to the right
    pass();

    EXPECT_THAT(switches(), ElementsAre("set_ignore_cursor_events true", "set_ignore_cursor_events false",
                                        "set_ignore_cursor_events true"));
    EXPECT_THAT(events_.values(), ElementsAre(false, true, false));
    EXPECT_TRUE(click_through());
}

TEST_F(HoverWatcherTest, FirstMeasurementInsideTakesClicksAtOnce) {
    cursor(160, 10);
    pass();
    EXPECT_THAT(switches(), ElementsAre("set_ignore_cursor_events false"));
    EXPECT_THAT(events_.values(), ElementsAre(true));
    EXPECT_EQ(watcher_->last_inside(), true);
}

TEST_F(HoverWatcherTest, HiddenWindowChangesNothingUntilShownAgain) {
    set_visible(false);
    pass();
    EXPECT_TRUE(switches().empty());
    EXPECT_EQ(watcher_->last_inside(), std::nullopt);

    set_visible(true);
    cursor(160, 10);
    pass();
    ASSERT_FALSE(click_through());

    // Hidden while the cursor is over the island: it keeps taking clicks after the cursor left.
    set_visible(false);
    cursor(1000, 900);
    pass();
    EXPECT_FALSE(click_through());
    EXPECT_THAT(events_.values(), ElementsAre(true));

    set_visible(true);
    pass();
    EXPECT_TRUE(click_through());
    EXPECT_THAT(events_.values(), ElementsAre(true, false));
}

TEST_F(HoverWatcherTest, AnyFailedQueryMakesThePassANoOp) {
    pass();  // outside: click-through on
    cursor(160, 10);
    for (auto op : {ops::is_visible, ops::cursor_position, ops::outer_position, ops::scale_factor}) {
        shell_.backend().fail(op, "unavailable");
        pass();
        EXPECT_EQ(watcher_->last_inside(), false) << op;
        EXPECT_EQ(events_.values().size(), 1u) << op;
        shell_.backend().fail(op, std::nullopt);
    }
    pass();
    EXPECT_THAT(events_.values(), ElementsAre(false, true));
}

TEST_F(HoverWatcherTest, FailedSwitchIsDroppedAndTriedAtTheNextCrossing) {
    shell_.backend().fail(ops::set_ignore_cursor_events, "refused");
    pass();
    EXPECT_EQ(watcher_->last_inside(), false);
    shell_.backend().fail(ops::set_ignore_cursor_events, std::nullopt);
    pass();  // no change of inside: no new attempt
    cursor(160, 10);
    pass();
    EXPECT_THAT(switches(), ElementsAre("set_ignore_cursor_events true (failed)", "set_ignore_cursor_events false"));
}

TEST_F(HoverWatcherTest, NewRectangleTakesEffectAtTheNextPass) {
    cursor(400, 10);  // 200 logical right of the window's left edge
    pass();
    region_->set({190, 0, 20, 20});
    pass();
    EXPECT_THAT(events_.values(), ElementsAre(false, true));
}

TEST_F(HoverWatcherTest, RhythmFollowsTheLastMeasurement) {
    ManualClock clock;
    auto elapsed = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic()); };

    // The first decision comes 25 ms after the start.
    run_hover_watcher(*watcher_, clock, 1);
    EXPECT_EQ(elapsed(), 25ms);
    EXPECT_THAT(events_.values(), ElementsAre(false));

    // Far from the island: 80 ms between passes.
    run_hover_watcher(*watcher_, clock, 2);
    EXPECT_EQ(elapsed(), 25ms + 80ms + 80ms);

    // 150 logical left of the island (x = -130 logical, 100 - 195 physical): 25 ms again.
    cursor(100 - 195, 10);
    run_hover_watcher(*watcher_, clock, 1);  // still the far delay before this look
    run_hover_watcher(*watcher_, clock, 1);
    EXPECT_EQ(elapsed(), 25ms + 3 * 80ms + 25ms);

    // A hidden window keeps the last rhythm.
    set_visible(false);
    run_hover_watcher(*watcher_, clock, 2);
    EXPECT_EQ(elapsed(), 25ms + 3 * 80ms + 3 * 25ms);
}

}  // namespace
}  // namespace tavrel::lib
