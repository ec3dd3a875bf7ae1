// The built headless host as a process: the hover watcher its setup hook starts follows the
// cursor through the real threads and the main loop.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.hpp"
#include "support/child_process.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;

// The headless desktop as the host reports it now.
Json desktop(ChildProcess& host) {
    static int seq = 100;
    const int mine = ++seq;
    host.write_line(Json{{"kind", "control"}, {"seq", mine}, {"name", "state"}}.dump());
    while (auto line = host.read_line()) {
        Json answer = Json::parse(*line, nullptr, false);
        if (answer.value("kind", "") == "control" && answer.value("seq", 0) == mine) return answer["value"];
    }
    return Json();
}

// Asks for the desktop until the island window's click-through is `on`; false when the host
// stops answering or the deadline passes.
bool wait_for_click_through(ChildProcess& host, bool on) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        Json state = desktop(host);
        if (!state.is_object()) return false;
        if (state["windows"][0]["ignoreCursorEvents"] == on) return true;
    }
    return false;
}

TEST(HostHover, TheWindowTakesClicksOnlyWhileTheCursorIsOverTheIsland) {
    TempDir root;
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    ChildProcess host({built_program("tavrel-host").string()},
                      {{"HOME", root.path().string()},
                       {"XDG_DATA_HOME", (root / "data").string()},
                       {"XDG_CONFIG_HOME", (root / "config").string()},
                       {"XDG_RUNTIME_DIR", (root / "run").string()},
                       {"TAVREL_PLATFORM_ROOT", (root / "platform").string()}});
    ASSERT_TRUE(host.started());

    // The hook switches click-through on before it shows the window; the placement watcher then
    // moves the window to the top of the screen.
    ASSERT_TRUE(host.wait_for_line(R"("op":"set_ignore_cursor_events","value":true)"));
    ASSERT_TRUE(host.wait_for_line(R"("op":"show")"));
    ASSERT_TRUE(host.wait_for_line(R"("op":"set_position")"));
    const Json window = desktop(host)["windows"][0];
    const int x = window["x"], y = window["y"];

    // The rectangle is still the single point at the window's top-left corner.
    auto cursor_at = [&](int cx, int cy) {
        host.write_line(Json{{"kind", "control"}, {"seq", 0}, {"name", "cursor"}, {"args", {{"x", cx}, {"y", cy}}}}.dump());
    };
    cursor_at(x + 400, y + 300);
    EXPECT_TRUE(wait_for_click_through(host, true));
    cursor_at(x, y);
    EXPECT_TRUE(wait_for_click_through(host, false));
    cursor_at(x + 1, y);
    EXPECT_TRUE(wait_for_click_through(host, true));

    host.close_stdin();
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace tavrel::test
