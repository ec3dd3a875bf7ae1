// The built headless host as a process: the hover watcher its setup hook starts follows the
// cursor through the real threads and the main loop.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;

TEST(HostHover, TheWindowTakesClicksOnlyWhileTheCursorIsOverTheIsland) {
    TempDir root;
    fs::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0700);
    ChildProcess host({(fs::path(TAVREL_BINARY_DIR) / "tavrel-host").string()},
                      {{"HOME", root.path().string()},
                       {"XDG_DATA_HOME", (root / "data").string()},
                       {"XDG_CONFIG_HOME", (root / "config").string()},
                       {"XDG_RUNTIME_DIR", (root / "run").string()},
                       {"TAVREL_PLATFORM_ROOT", (root / "platform").string()}});
    ASSERT_TRUE(host.started());

    const std::string through = R"("op":"set_ignore_cursor_events","value":true)";
    const std::string taking = R"("op":"set_ignore_cursor_events","value":false)";
    // The hook switches click-through on before it shows the window.
    ASSERT_TRUE(host.wait_for_line(through));
    ASSERT_TRUE(host.wait_for_line(R"("op":"show")"));

    // The rectangle starts as the single point at the window's top-left corner (0, 0 here),
    // where the cursor of the headless desktop also starts: the first look finds it inside.
    ASSERT_TRUE(host.wait_for_line(taking));
    host.write_line(R"({"kind":"control","seq":1,"name":"cursor","args":{"x":400,"y":300}})");
    ASSERT_TRUE(host.wait_for_line(through));
    host.write_line(R"({"kind":"control","seq":2,"name":"cursor","args":{"x":0,"y":0}})");
    ASSERT_TRUE(host.wait_for_line(taking));

    host.close_stdin();
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace tavrel::test
