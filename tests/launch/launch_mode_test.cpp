/*
 * Checks how the launch mode is chosen from command-line switches and from where the executable
 * sits relative to the install folder. It also checks that each mode has a text name, where the
 * install folder is placed, and how paths are compared. The mode test runs a table of cases
 * against a temporary tree. The tree holds an install folder, a separate download folder and,
 * where the system allows it, a link to the install folder.
 */
#include "launch/launch_mode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::lib {
namespace {

namespace fs = std::filesystem;

TEST(LaunchMode, DecidedByArgumentsThenByTheExecutablesFolder) {
    test::TempDir tmp;
    const fs::path install = tmp / "Programs/Tavrel";
    fs::create_directories(install);
    fs::create_directories(tmp / "Downloads");
    // Returns whether the link to the install folder could be made, and the link case depends on
    // it.
    const bool linked = test::make_link(install, tmp / "via-link", true);
    const fs::path installed = install / "Tavrel.exe";

    // Read together, the cases show several rules. --uninstall beats --setup in either order, and
    // switches count only as whole, exact-case arguments. Without switches the mode is App only
    // when the executable's folder resolves to the existing install folder. Otherwise it is Setup,
    // including when no executable path or no folder is known.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<fs::path> exe;
        fs::path install;
        LaunchMode want;
        // Set on cases that only hold when the link exists.
        bool needs_link = false;
    } cases[] = {
        {"installed, no arguments", {"Tavrel.exe"}, installed, install, LaunchMode::App},
        {"both switches", {"x", "--setup", "--uninstall"}, installed, install, LaunchMode::Uninstall},
        {"both switches, other order", {"x", "--uninstall", "--setup"}, installed, install, LaunchMode::Uninstall},
        {"installed with --setup", {"x", "--setup"}, installed, install, LaunchMode::Setup},
        {"switches are case-sensitive", {"x", "--SETUP", "--Uninstall"}, installed, install, LaunchMode::App},
        {"only whole arguments count", {"x", "--setup=1", "-setup"}, installed, install, LaunchMode::App},
        {"copy elsewhere", {"x"}, tmp / "Downloads/Tavrel.exe", install, LaunchMode::Setup},
        {"through a link to the folder", {"x"}, tmp / "via-link/Tavrel.exe", install, LaunchMode::App, true},
#ifdef _WIN32
        {"other letter case is the same folder here", {"x"}, tmp / "PROGRAMS/tavrel/Tavrel.exe", install, LaunchMode::App},
        {"the other separator", {"x"}, tmp / "Programs\\Tavrel\\Tavrel.exe", install, LaunchMode::App},
#else
        {"other letter case is another folder here", {"x"}, tmp / "Programs/tavrel/Tavrel.exe", install, LaunchMode::Setup},
#endif
        {"install folder missing", {"x"}, tmp / "Downloads/Tavrel.exe", tmp / "Programs/Gone", LaunchMode::Setup},
        {"no executable path", {"x"}, std::nullopt, install, LaunchMode::Setup},
        {"executable without a folder", {"x"}, fs::path("Tavrel.exe"), install, LaunchMode::Setup},
        {"no executable but --uninstall", {"x", "--uninstall"}, std::nullopt, install, LaunchMode::Uninstall},
    };
    // Where no link can be made (Wine makes none), the link case is left out.
    EXPECT_TRUE(linked || !test::can_make_links());
    for (const auto& c : cases) {
        // Link cases are skipped when the link was not made, so the test still runs on such
        // systems.
        if (!linked && c.needs_link) continue;
        EXPECT_EQ(detect_launch_mode(c.args, c.exe, c.install), c.want) << c.name;
    }
}

TEST(LaunchMode, Texts) {
    EXPECT_EQ(launch_mode_text(LaunchMode::App), "app");
    EXPECT_EQ(launch_mode_text(LaunchMode::Setup), "setup");
    EXPECT_EQ(launch_mode_text(LaunchMode::Uninstall), "uninstall");
}

TEST(InstallDir, UnderLocalDataElseRelativeToTheWorkingFolder) {
#ifdef _WIN32
    // The local application data folder, which the system also names in %LOCALAPPDATA%. It
    // cannot be made unknown here, so the working folder's case is not tried.
    const char* local = std::getenv("LOCALAPPDATA");
    ASSERT_TRUE(local && *local);
    EXPECT_TRUE(same_path(install_dir(), fs::path(local) / "Programs" / "Tavrel")) << install_dir();
    EXPECT_EQ(install_dir().filename(), "Tavrel");
#else
    test::ScopedEnv env;
    // With XDG_DATA_HOME set, the folder is Programs/Tavrel under it. With both it and HOME unset,
    // the same relative path sits under the working folder.
    env.set("XDG_DATA_HOME", "/data");
    EXPECT_EQ(install_dir(), fs::path("/data/Programs/Tavrel"));
    env.unset("XDG_DATA_HOME").unset("HOME");
    EXPECT_EQ(install_dir(), fs::path("./Programs/Tavrel"));
#endif
}

TEST(SamePath, ExistingAndMissingNeverMatch) {
    test::TempDir tmp;
    fs::create_directories(tmp / "a");
    // An existing folder matches its own path with a trailing dot, so existing paths are compared
    // after they are resolved.
    EXPECT_TRUE(same_path(tmp / "a", tmp / "a/."));
    // One path exists and the other does not, so they differ even though they share a parent.
    EXPECT_FALSE(same_path(tmp / "a", tmp / "b"));
    EXPECT_TRUE(same_path(tmp / "b", tmp / "b"));  // both missing: compared as given
}

}  // namespace
}  // namespace tavrel::lib
