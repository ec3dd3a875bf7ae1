/*
 * Tests the Windows file helpers: atomic replacement, bounded reads that accept only regular
 * files, reads that stop at the size seen when opened, tails and stamps, and also known folders,
 * resolved paths, .lnk shortcuts and the process table. Failures carry a message with an OS error
 * code, and read_regular_file can also report an error number that callers compare.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <fstream>
#include <optional>

#include "platform/known_folders.hpp"
#include "platform/paths.hpp"
#include "platform/process_table.hpp"
#include "platform/shell_link.hpp"
#include "platform/win/wide.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

TEST(WinFiles, AtomicWriteReplacesButRefusesWhatMayNotBeWritten) {
    test::TempDir dir;
    // A non-ASCII name makes the write and read go through wide paths.
    const auto file = dir / L"s\u00e9ttings.json";
    ASSERT_TRUE(write_file_atomic(file, "one").ok());
    ASSERT_TRUE(write_file_atomic(file, "two").ok());
    EXPECT_EQ(read_regular_file(file, 1 << 20).value(), "two");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    // A read-only target makes the replacement fail, and the old contents stay.
    EXPECT_FALSE(write_file_atomic(file, "three").ok());
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_regular_file(file, 1 << 20).value(), "two");
    // A directory cannot be replaced by a file.
    EXPECT_FALSE(write_file_atomic(dir.path(), "x").ok());

}

// Only a regular file is opened: a folder, a name the system reads as a device, a pipe and a
// file over the limit are refused with the code callers tell apart, and a missing file reads
// as missing.
TEST(WinFiles, OnlyARegularFileWithinItsLimitIsRead) {
    test::TempDir dir;
    test::write_text(dir / "log.jsonl", "0123456789");
    std::filesystem::create_directory(dir / "folder.jsonl");
    const std::wstring pipe_name = L"\\\\.\\pipe\\tavrel-files-test-" + std::to_wstring(::GetCurrentProcessId());
    win::Handle pipe(::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
    ASSERT_TRUE(pipe);
    struct Case {
        std::filesystem::path path;
        uint64_t max_bytes;
        std::optional<std::string> text;
        int err;
    };
    // max_bytes is inclusive: ten bytes are read under a limit of 10 but fail with too_large_error
    // under 9. NUL and COM1.jsonl are device names even inside a folder and with an extension, so
    // they are refused as not regular.
    const Case cases[] = {
        {dir / "log.jsonl", 10, "0123456789", 0},
        {dir / "log.jsonl", 9, std::nullopt, too_large_error},
        {dir / "folder.jsonl", 1 << 20, std::nullopt, EISDIR},
        {dir / "NUL", 1 << 20, std::nullopt, not_regular_error},
        {dir / "COM1.jsonl", 1 << 20, std::nullopt, not_regular_error},
        {pipe_name, 1 << 20, std::nullopt, not_regular_error},
        {dir / "missing.jsonl", 1 << 20, std::nullopt, ENOENT},
    };
    for (const auto& c : cases) {
        // err starts at -1, so the check also proves it is set to 0 on success.
        int err = -1;
        auto text = read_regular_file(c.path, c.max_bytes, &err);
        EXPECT_EQ(text ? std::optional(*text) : std::nullopt, c.text) << c.path;
        EXPECT_EQ(err, c.err) << c.path;
        if (!text) {
            // Every failure message includes the OS error code text.
            EXPECT_NE(text.error().find("(os error "), std::string::npos) << text.error();
        }
    }
}

// A file that grows while it is read yields what it held when opened; its tail is its last
// bytes; its stamp changes with its contents and is the same for the same file.
TEST(WinFiles, ReadsStopAtTheSizeWhenOpenedAndStampsFollowChanges) {
    test::TempDir dir;
    const auto file = dir / "session.jsonl";
    test::write_text(file, "first\n");
    auto opened = open_regular_file(file, 1 << 20);
    ASSERT_TRUE(opened) << opened.error();
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << "second\n";
    }
    char buffer[64];
    // Bytes appended after opening are not seen; only the 6 bytes present at open come back.
    auto n = opened->read(buffer, sizeof buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string_view(buffer, *n), "first\n");
    EXPECT_EQ(opened->read(buffer, sizeof buffer).value(), 0u);
    ASSERT_TRUE(opened->seek(2));
    // After seeking to offset 2, the 4 bytes left up to the opened size are returned.
    EXPECT_EQ(opened->read(buffer, sizeof buffer).value(), 4u);

    EXPECT_EQ(read_regular_file_tail(file, 7).value(), "second\n");
    // A tail longer than the file returns the whole file.
    EXPECT_EQ(read_regular_file_tail(file, 100).value(), "first\nsecond\n");

    const auto before = file_stamp(file);
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->regular);
    // Stamping an unchanged file twice gives equal stamps.
    EXPECT_EQ(file_stamp(file), before);
    test::write_text(file, "first\nsecond\nthird\n");
    EXPECT_NE(file_stamp(file), before);
    // Directories and device names get a stamp marked not regular; a missing path gets none.
    EXPECT_FALSE(file_stamp(dir.path())->regular);
    EXPECT_FALSE(file_stamp(dir / "NUL")->regular);
    EXPECT_FALSE(file_stamp(dir / "missing"));
}

TEST(WinFiles, KnownFoldersAndResolvedPaths) {
    for (auto folder : {local_app_data(), roaming_app_data()}) {
        ASSERT_TRUE(folder);
        EXPECT_TRUE(folder->is_absolute());
    }
    test::TempDir dir;
    test::write_text(dir / "a.txt", "x");
    // The same file by two spellings compares equal once resolved; a missing one never does.
    EXPECT_EQ(normalized_path(dir / "a.txt"), normalized_path(dir / "." / "A.TXT"));
    EXPECT_TRUE(normalized_path(dir / "a.txt").starts_with(RESOLVED_PATH_MARKER));
    // An unresolvable path lacks the marker, so it never equals a resolved one.
    EXPECT_FALSE(normalized_path(dir / "b.txt").starts_with(RESOLVED_PATH_MARKER));
}

TEST(WinShellLink, SavedShortcutReadsBack) {
    test::TempDir dir;
    const ShellLink link{L"C:\\Program Files\\T\u00e4vrel\\tavrel.exe", L"C:\\Program Files\\T\u00e4vrel",
                         "The island"};
    ASSERT_TRUE(save_shell_link(dir / "Tavrel.lnk", link).ok());
    auto back = read_shell_link(dir / "Tavrel.lnk");
    ASSERT_TRUE(back.ok()) << back.error();
    // The target, a working folder with non-ASCII letters, and the description all survive the
    // .lnk format.
    EXPECT_EQ(*back, link);
    EXPECT_FALSE(read_shell_link(dir / "missing.lnk").ok());
}

TEST(WinProcessTable, ListsThisProcessAndOpensItOnlyByItsOwnName) {
    auto table = system_process_table();
    auto list = table->snapshot();
    ASSERT_TRUE(list);
    const ProcessEntry* self = nullptr;
    for (const auto& entry : *list)
        if (entry.pid == table->self_pid()) self = &entry;
    ASSERT_NE(self, nullptr);
    // The test binary's own image name.
    EXPECT_EQ(self->image_name, "tavrel_tests.exe");
    EXPECT_TRUE(table->open(*self).ok());
    // The given name must match the pid's image, not only the pid.
    EXPECT_FALSE(table->open({self->pid, "other.exe"}).ok());
}

}  // namespace
}  // namespace tavrel::platform
