#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

using test::read_text;
using test::write_text;

size_t entries(const std::filesystem::path& dir) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(WriteFileAtomic, ReplacesContentsAndKeepsTheMode) {
    test::TempDir tmp;
    auto file = tmp / "doc.json";
    ASSERT_TRUE(write_file_atomic(file, "first").ok());
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(write_file_atomic(file, "second").ok());
    EXPECT_EQ(read_text(file), "second");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(tmp.path()), 1u);  // no temporary file left behind
}

TEST(WriteFileAtomic, WritesThroughALink) {
    test::TempDir tmp;
    std::filesystem::create_directories(tmp / "dotfiles");
    write_text(tmp / "dotfiles/settings.json", "old");
    std::filesystem::create_symlink(tmp / "dotfiles/settings.json", tmp / "settings.json");
    ASSERT_TRUE(write_file_atomic(tmp / "settings.json", "new").ok());
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "settings.json"));
    EXPECT_EQ(read_text(tmp / "dotfiles/settings.json"), "new");
}

TEST(WriteFileAtomic, FailuresLeaveNoTraceAndNameTheOsError) {
    test::TempDir tmp;
    std::filesystem::create_directories(tmp / "dir.json");
    auto r = write_file_atomic(tmp / "dir.json", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");

    auto missing = write_file_atomic(tmp / "no/such/folder/x.json", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(WriteFileAtomic, AWriteThatFailsHalfwayLeavesTheOldFile) {
    test::TempDir tmp;
    auto file = tmp / "settings.json";
    write_text(file, "{\"old\": true}");

    // Let the kernel cut the write short: past the size limit write() fails with EFBIG.
    struct sigaction ignore{}, old_action{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action);
    struct rlimit old_limit;
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = write_file_atomic(file, std::string(100'000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);

    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "File too large (os error 27)");
    EXPECT_EQ(read_text(file), "{\"old\": true}");
    EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(CreateDirs, FailsWhereAFileStandsInTheWay) {
    test::TempDir tmp;
    write_text(tmp / "plain", "");
    EXPECT_TRUE(create_dirs(tmp / "a/b/c").ok());
    EXPECT_TRUE(create_dirs(tmp / "a/b/c").ok());
    auto r = create_dirs(tmp / "plain/sub");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace tavrel::platform
