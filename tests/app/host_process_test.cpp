// The built headless host as separate processes: start-up modes and the single-instance guard.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/known_folders.hpp"
#include "support/child_process.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;

const fs::path kHost = built_program("tavrel-host");

// One user's world: every root in a temporary folder, and an installed copy of the host. On
// Windows (a marked seam) the host takes its folders from the system's known folders, which no
// variable moves: the user is the system's own there, and its installed copy goes afterwards.
class User {
public:
    User() {
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        fs::create_directories(install_dir());
        fs::copy_file(kHost, installed(), fs::copy_options::overwrite_existing);
    }
#ifdef _WIN32
    ~User() {
        std::error_code ec;
        fs::remove(installed(), ec);
    }
    fs::path install_dir() const { return platform::local_app_data().value() / "Programs" / "Tavrel"; }
#else
    fs::path install_dir() const { return root_ / "data" / "Programs" / "Tavrel"; }
#endif
    fs::path installed() const { return install_dir() / "Tavrel.exe"; }
    std::map<std::string, std::string> env() const {
        return {{"HOME", root_.path().string()},
                {"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                {"TAVREL_PLATFORM_ROOT", (root_ / "platform").string()},
                // The hook endpoint on a port the system picks, never the product's.
                {"TAVREL_HOOK_PORT", "0"}};
    }
    std::unique_ptr<ChildProcess> start(const fs::path& exe, std::vector<std::string> args = {}) const {
        args.insert(args.begin(), exe.string());
        return std::make_unique<ChildProcess>(args, env());
    }

private:
    TempDir root_;
};

int count_lines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

TEST(HostProcess, ASecondInstalledStartHandsOverOnceAndEndsWithZero) {
    User user;
    auto first = user.start(user.installed());
    ASSERT_TRUE(first->wait_for_line(R"({"kind":"ready"})"));

    auto second = user.start(user.installed(), {"--settings"});
    EXPECT_EQ(second->wait(), 0);
    // It made no window of its own.
    while (auto line = second->read_line(std::chrono::milliseconds(0))) EXPECT_EQ(line->find(R"("op")"), std::string::npos);

    // The running copy brings its window forward and asks the page for the settings.
    ASSERT_TRUE(first->wait_for_line(R"("op":"set_focus")"));
    first->close_stdin();
    EXPECT_EQ(first->wait(), 0);
    const std::string err = first->drain_stderr();
    const auto line = err.find("[tavrel] second launch -> settings\n");
    EXPECT_NE(line, std::string::npos) << err;
    EXPECT_EQ(err.find("second launch", line + 20), std::string::npos) << err;
    EXPECT_EQ(count_lines(first->lines(), R"("op":"set_focus")"), 1);
}

TEST(HostProcess, SetupStartsRunSideBySide) {
    User user;
    // The build folder is not the install folder: both are installer starts, and neither waits
    // for nor hands over to the other (or to a running island).
    auto island = user.start(user.installed());
    ASSERT_TRUE(island->wait_for_line(R"({"kind":"ready"})"));
    auto one = user.start(kHost);
    auto two = user.start(kHost, {"--setup"});
    EXPECT_TRUE(one->wait_for_line(R"({"kind":"ready"})"));
    EXPECT_TRUE(two->wait_for_line(R"({"kind":"ready"})"));
    for (auto* p : {one.get(), two.get(), island.get()}) {
        p->close_stdin();
        EXPECT_EQ(p->wait(), 0);
    }
    EXPECT_EQ(island->drain_stderr().find("second launch"), std::string::npos);
}

TEST(HostProcess, AKilledHolderLeavesNoStaleLock) {
    User user;
    auto first = user.start(user.installed());
    ASSERT_TRUE(first->wait_for_line(R"({"kind":"ready"})"));
    first->kill();
    EXPECT_EQ(first->wait(), ChildProcess::killed_code);

    auto next = user.start(user.installed());
    ASSERT_TRUE(next->wait_for_line(R"({"kind":"ready"})"));
    // It holds the guard now: a later start hands over to it.
    auto later = user.start(user.installed());
    EXPECT_EQ(later->wait(), 0);
    EXPECT_TRUE(next->wait_for_line(R"("op":"set_focus")"));
    next->close_stdin();
    EXPECT_EQ(next->wait(), 0);
}

}  // namespace
}  // namespace tavrel::test
