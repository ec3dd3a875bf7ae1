#include "launch/launch_mode.hpp"

#include <gtest/gtest.h>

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
    fs::create_directory_symlink(install, tmp / "via-link");
    const fs::path installed = install / "Tavrel.exe";

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<fs::path> exe;
        fs::path install;
        LaunchMode want;
    } cases[] = {
        {"installed, no arguments", {"Tavrel.exe"}, installed, install, LaunchMode::App},
        {"both switches", {"x", "--setup", "--uninstall"}, installed, install, LaunchMode::Uninstall},
        {"both switches, other order", {"x", "--uninstall", "--setup"}, installed, install, LaunchMode::Uninstall},
        {"installed with --setup", {"x", "--setup"}, installed, install, LaunchMode::Setup},
        {"switches are case-sensitive", {"x", "--SETUP", "--Uninstall"}, installed, install, LaunchMode::App},
        {"only whole arguments count", {"x", "--setup=1", "-setup"}, installed, install, LaunchMode::App},
        {"copy elsewhere", {"x"}, tmp / "Downloads/Tavrel.exe", install, LaunchMode::Setup},
        {"through a link to the folder", {"x"}, tmp / "via-link/Tavrel.exe", install, LaunchMode::App},
        {"other letter case is another folder here", {"x"}, tmp / "Programs/tavrel/Tavrel.exe", install, LaunchMode::Setup},
        {"install folder missing", {"x"}, tmp / "Downloads/Tavrel.exe", tmp / "Programs/Gone", LaunchMode::Setup},
        {"no executable path", {"x"}, std::nullopt, install, LaunchMode::Setup},
        {"executable without a folder", {"x"}, fs::path("Tavrel.exe"), install, LaunchMode::Setup},
        {"no executable but --uninstall", {"x", "--uninstall"}, std::nullopt, install, LaunchMode::Uninstall},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_launch_mode(c.args, c.exe, c.install), c.want) << c.name;
}

TEST(LaunchMode, Texts) {
    EXPECT_EQ(launch_mode_text(LaunchMode::App), "app");
    EXPECT_EQ(launch_mode_text(LaunchMode::Setup), "setup");
    EXPECT_EQ(launch_mode_text(LaunchMode::Uninstall), "uninstall");
}

TEST(InstallDir, UnderLocalDataElseRelativeToTheWorkingFolder) {
    test::ScopedEnv env;
    env.set("XDG_DATA_HOME", "/data");
    EXPECT_EQ(install_dir(), fs::path("/data/Programs/Tavrel"));
    env.unset("XDG_DATA_HOME").unset("HOME");
    EXPECT_EQ(install_dir(), fs::path("./Programs/Tavrel"));
}

TEST(SamePath, ExistingAndMissingNeverMatch) {
    test::TempDir tmp;
    fs::create_directories(tmp / "a");
    EXPECT_TRUE(same_path(tmp / "a", tmp / "a/."));
    EXPECT_FALSE(same_path(tmp / "a", tmp / "b"));
    EXPECT_TRUE(same_path(tmp / "b", tmp / "b"));  // both missing: compared as given
}

}  // namespace
}  // namespace tavrel::lib
