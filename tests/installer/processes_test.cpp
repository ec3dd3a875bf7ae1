// The installer against the real system: ending running copies, the removal of a folder from a
// separate shell, and the start of the installed copy.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>

#include "installer/installer.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn.hpp"
#include "support/child_process.hpp"
#include "support/programs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_gone.hpp"

namespace tavrel::installer {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::wait_until_gone;
using test::write_text;

#ifdef _WIN32
// Runs alone (see CMakeLists): it ends real processes. Copies of the host stand in: each runs
// until its input ends.
TEST(InstallerProcessesSerial, EndsARunningCopyWithCodeZeroAndLeavesOtherProgramsAlone) {
    TempDir root;
    const fs::path copy = root / "Downloads" / "Tavrel.exe";
    fs::create_directories(copy.parent_path());
    fs::copy_file(test::built_program("tavrel-host"), copy);
    ChildProcess running({copy.string()}, {});
    ChildProcess plain({test::built_program("tavrel-host").string()}, {});
    ASSERT_TRUE(running.started() && plain.started());
    ASSERT_TRUE(running.wait_for_line(R"({"kind":"ready"})"));
    ASSERT_TRUE(plain.wait_for_line(R"({"kind":"ready"})"));

    stop_other_instances();
    // Ended with code 0, and waited for: it is already gone when the call returns.
    EXPECT_EQ(running.wait(std::chrono::milliseconds(0)), 0);
    EXPECT_FALSE(plain.wait(std::chrono::milliseconds(0)));
    plain.close_stdin();
    EXPECT_EQ(plain.wait(), 0);
}
#else
// Runs alone (see CMakeLists): it ends real processes, though only those of its own root.
TEST(InstallerProcessesSerial, EndsARunningCopyAndLeavesOtherProcessesAlone) {
    TempDir root;
    const fs::path copy = root / "Downloads" / "Tavrel.exe";
    const fs::path elsewhere = root / "other" / "Tavrel.exe";
    for (const auto& exe : {copy, elsewhere}) {
        fs::create_directories(exe.parent_path());
        fs::copy_file("/bin/sleep", exe);
    }
    const std::string own_root = (root / "platform").string();
    ScopedEnv env;
    env.set("TAVREL_PLATFORM_ROOT", own_root);

    ChildProcess running({copy.string(), "60"}, {{"TAVREL_PLATFORM_ROOT", own_root}});
    ChildProcess plain({"/bin/sleep", "60"}, {{"TAVREL_PLATFORM_ROOT", own_root}});
    // Another machine's copy, as far as the platform layer is concerned.
    ChildProcess foreign({elsewhere.string(), "60"}, {{"TAVREL_PLATFORM_ROOT", (root / "elsewhere").string()}});
    ASSERT_TRUE(running.started() && plain.started() && foreign.started());

    stop_other_instances();
    // Ended, and waited for: it is already gone when the call returns.
    EXPECT_EQ(running.wait(std::chrono::milliseconds(0)), 128 + SIGKILL);
    EXPECT_FALSE(plain.wait(std::chrono::milliseconds(0)));
    EXPECT_FALSE(foreign.wait(std::chrono::milliseconds(0)));

    // An id that now names another program (as after a reuse), or a process that has ended
    // (a zombie still holds its id), is not opened, so nothing is ended by mistake.
    auto table = platform::system_process_table();
    auto reused = table->open({plain.pid(), "Tavrel.exe"});
    ASSERT_FALSE(reused);
    EXPECT_EQ(reused.error(), platform::os_error_text(ESRCH));
    ChildProcess ended({copy.string(), "0"}, {{"TAVREL_PLATFORM_ROOT", own_root}});
    ASSERT_TRUE(ended.started());
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended.pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(table->open({ended.pid(), "Tavrel.exe"}));
    auto same = table->open({plain.pid(), "sleep"});
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(plain.wait(std::chrono::milliseconds(0)));
}

// The POSIX shell's removal. Windows' command interpreter is no parser to trust with such names:
// it refuses them, and its removal has its own tests (tests/platform/win/spawn_test.cpp).
TEST(DeferredRemoval, AFolderNamedLikeShellTextIsRemovedAndNothingElse) {
    TempDir root;
    // Each piece would act if the shell ever parsed the path: the split at blanks would hit
    // root/"a", the substitution and the separators would run commands.
    const std::string marker = (root / "ran").string();
    const fs::path folder = root / ("a b \"q\" 'x' $(touch " + marker + ") ; touch " + marker + " & `touch " + marker + "` Tavrel");
    write_text(folder / "inner" / "file", "x");
    write_text(root / "a" / "canary", "alive");
    write_text(root / "canary" / "file", "alive");

    ASSERT_TRUE(platform::start_deferred_removal(folder, std::chrono::seconds(0)));
    ASSERT_TRUE(wait_until_gone(folder, std::chrono::seconds(10)));
    EXPECT_EQ(read_text(root / "a" / "canary"), "alive");
    EXPECT_EQ(read_text(root / "canary" / "file"), "alive");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(DeferredRemoval, FoldersToRemoveAfterwardsGoOnlyWhenEmpty) {
    TempDir root;
    const fs::path folder = root / "Programs" / "Tavrel";
    write_text(folder / "Tavrel.exe", "x");
    fs::create_directories(root / "empty $(x) dir");
    write_text(root / "kept" / "file", "x");
    // Deepest first: "Programs" is empty once the folder has gone.
    ASSERT_TRUE(platform::start_deferred_removal(
        folder, std::chrono::seconds(0), {root / "Programs", root / "kept", root / "empty $(x) dir"}));
    ASSERT_TRUE(wait_until_gone(root / "empty $(x) dir", std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(root / "Programs"));
    EXPECT_EQ(read_text(root / "kept" / "file"), "x");
    // A folder to remove afterwards is held to the same rules as the folder itself.
    EXPECT_FALSE(platform::start_deferred_removal(folder, std::chrono::seconds(0), {"relative"}));
}

TEST(DeferredRemoval, RefusesPathsThatAreNotPlainAbsoluteFolders) {
    TempDir root;
    write_text(root / "keep" / "file", "x");
    for (const fs::path& bad : {fs::path("keep"), root / "x" / ".." / "keep", root / "." / "keep", fs::path("/")}) {
        Status started = platform::start_deferred_removal(bad, std::chrono::seconds(0));
        ASSERT_FALSE(started) << bad;
        EXPECT_EQ(started.error(), platform::os_error_text(EINVAL)) << bad;
    }
    EXPECT_TRUE(fs::exists(root / "keep" / "file"));
}
#endif

TEST(LaunchInstalled, StartsTheInstalledCopyWhichRunsInAppMode) {
    TempDir root;
    ScopedEnv env;
    env.set("HOME", root.path().string())
        .set("XDG_DATA_HOME", (root / "data").string())
        .set("XDG_CONFIG_HOME", (root / "config").string())
        .set("XDG_RUNTIME_DIR", (root / "run").string())
        .set("TAVREL_PLATFORM_ROOT", (root / "platform").string());
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    auto installer_env = InstallerEnv::from_process("0.1.2");
    const fs::path folder = installer_env.install_dir();
    constexpr int kNotFound = 2;  // ENOENT and ERROR_FILE_NOT_FOUND alike
#ifdef _WIN32
    // A marked seam: the install folder is the system's known folder's, which no variable moves.
    std::error_code ec;
    fs::remove(folder / "Tavrel.exe", ec);
#else
    ASSERT_EQ(folder, root / "data" / "Programs" / "Tavrel");
    // No install folder at all: the system's text, and nothing else happens. (Windows refuses
    // the missing working folder first, with its own code.)
    Status no_folder = launch_installed(installer_env);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), platform::os_error_text(kNotFound));
#endif

    // The folder without its copy: the system's text for a missing file, and nothing else happens.
    fs::create_directories(folder);
    Status missing = launch_installed(installer_env);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), platform::os_error_text(kNotFound));

    // Only a copy in App mode removes the leftover of an update at its start.
    fs::copy_file(test::built_program("tavrel-host"), folder / "Tavrel.exe");
    write_text(folder / "Tavrel.old.exe", "left over");
    ASSERT_TRUE(launch_installed(installer_env));
    EXPECT_TRUE(wait_until_gone(folder / "Tavrel.old.exe", std::chrono::seconds(20)));
    // It ends at the end of its input; in case it has not yet, end it (only this root's).
    stop_other_instances();
#ifdef _WIN32
    fs::remove(folder / "Tavrel.exe", ec);
#endif
}

}  // namespace
}  // namespace tavrel::installer
