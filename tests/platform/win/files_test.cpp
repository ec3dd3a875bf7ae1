#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>

#include "platform/known_folders.hpp"
#include "platform/paths.hpp"
#include "platform/process_table.hpp"
#include "platform/shell_link.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

TEST(WinFiles, AtomicWriteReplacesButRefusesWhatMayNotBeWritten) {
    test::TempDir dir;
    const auto file = dir / L"s\u00e9ttings.json";
    ASSERT_TRUE(write_file_atomic(file, "one").ok());
    ASSERT_TRUE(write_file_atomic(file, "two").ok());
    EXPECT_EQ(read_file(file).value(), "two");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(write_file_atomic(file, "three").ok());
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_file(file).value(), "two");
    EXPECT_FALSE(write_file_atomic(dir.path(), "x").ok());

    int err = 0;
    EXPECT_FALSE(read_file(dir / "missing", err).ok());
    EXPECT_EQ(err, ENOENT);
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
    EXPECT_FALSE(normalized_path(dir / "b.txt").starts_with(RESOLVED_PATH_MARKER));
}

TEST(WinShellLink, SavedShortcutReadsBack) {
    test::TempDir dir;
    const ShellLink link{L"C:\\Program Files\\T\u00e4vrel\\tavrel.exe", L"C:\\Program Files\\T\u00e4vrel",
                         "The island"};
    ASSERT_TRUE(save_shell_link(dir / "Tavrel.lnk", link).ok());
    auto back = read_shell_link(dir / "Tavrel.lnk");
    ASSERT_TRUE(back.ok()) << back.error();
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
    EXPECT_EQ(self->image_name, "tavrel_tests.exe");
    EXPECT_TRUE(table->open(*self).ok());
    EXPECT_FALSE(table->open({self->pid, "other.exe"}).ok());
}

}  // namespace
}  // namespace tavrel::platform
