#include "platform/spawn.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <thread>

#include "platform/executable_file.hpp"
#include "platform/win/command_line.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

// What the C runtime's parser gives back for the quoted argument must be the argument.
TEST(WinCommandLine, QuotedArgumentsSplitBackExactly) {
    const std::wstring cases[] = {L"plain",  L"",          L"two words", L"tab\there", L"say \"hi\"",
                                  L"trail\\", L"c:\\dir\\", L"a\\\\\"b",  L"\\\\server\\share\\x y\\"};
    for (const auto& arg : cases) {
        const std::wstring line = L"prog.exe " + win::quote_argument(arg);
        int count = 0;
        wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(argv, nullptr);
        ASSERT_EQ(count, 2) << std::filesystem::path(line).string();
        EXPECT_EQ(std::wstring(argv[1]), arg) << std::filesystem::path(line).string();
        ::LocalFree(argv);
    }
}

bool gone_within(const std::filesystem::path& folder, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::filesystem::exists(folder)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The folder's name reaches the removing command as data: that folder goes, a sibling whose
// name it begins with stays; of the folders to remove when empty after it, only the empty one
// goes.
TEST(WinDeferredRemoval, RemovesTheFolderAndOnlyIt) {
    test::TempDir dir;
    const auto target = dir / L"T\u00e4v rel, v1.0";
    const auto sibling = dir / L"T\u00e4v";
    const auto empty = dir / L"empty \u00e4";
    test::write_text(target / "inner" / "file.txt", "x");
    test::write_text(sibling / "kept.txt", "x");
    std::filesystem::create_directories(empty);
    ASSERT_TRUE(start_deferred_removal(target, std::chrono::seconds(0), {sibling, empty}).ok());
    EXPECT_TRUE(gone_within(target, std::chrono::seconds(60)));
    // The sibling is tried first, so it has been left by the time the empty one is gone.
    EXPECT_TRUE(gone_within(empty, std::chrono::seconds(60)));
    EXPECT_TRUE(std::filesystem::exists(sibling / "kept.txt"));
}

TEST(WinDeferredRemoval, RefusesRelativeAndDottedPaths) {
    // cmd's special characters are refused too, whatever cmd would make of them.
    for (const wchar_t* path : {L"relative\\dir", L"C:\\", L"C:\\a\\..\\b", L"C:\\a\\.\\b", L"C:\\a & b",
                                L"C:\\a (1)", L"C:\\100%", L"C:\\a!x!"})
        EXPECT_FALSE(start_deferred_removal(path, std::chrono::seconds(0)).ok()) << std::filesystem::path(path).string();
}

TEST(WinStartDetached, StartsTheProgramWithItsArguments) {
    test::TempDir dir;
    wchar_t system_dir[MAX_PATH];
    ASSERT_GT(::GetSystemDirectoryW(system_dir, MAX_PATH), 0u);
    // cmd runs in the folder it was given and writes a file there.
    ASSERT_TRUE(start_detached(std::filesystem::path(system_dir) / "cmd.exe",
                               {"/d", "/c", "echo started>started.txt"}, dir.path())
                    .ok());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (test::read_text(dir / "started.txt").find("started") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(start_detached(dir / "missing.exe", {}, dir.path()).ok());
}

}  // namespace
}  // namespace tavrel::platform
