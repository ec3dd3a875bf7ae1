/*
 * Tests the file helpers against a real temporary folder. write_file_atomic must replace a file's
 * contents while keeping its mode and any symlink. When it fails it must leave the old contents,
 * return an error text of the form "message (os error N)" and leave no stray entry beside the
 * target. read_regular_file and open_regular_file accept only a regular file within a byte limit,
 * report a code through an optional out pointer and print one stderr line per refusal.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

using test::read_text;
using test::write_text;

// Counts the entries of a folder, which the iterator lists without "." and "..". The write tests
// expect 1, the target alone, to show that no temporary file survived.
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
    // After the chmod, the replacement must take over the existing mode 0640 instead of creating
    // the file afresh as 0600.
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
    // The top-level name is a symlink into dotfiles. The write must land in the link's target and
    // leave the link itself standing, not swap it for a regular file.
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
    // The error text is the system message followed by the error number, the same form
    // os_error_text produces.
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
    // Ignoring SIGXFSZ matters: by default the signal raised on passing the file size limit would
    // end the test process instead of letting write() fail.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action);
    struct rlimit old_limit;
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit small = old_limit;
    // Only the soft limit drops, to 4096 bytes, so the 100,000-byte payload passes it partway
    // through the write.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Limit and handler are restored before any ASSERT, since a failing ASSERT returns from the
    // test at once and would leave them in force.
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

// Every kind of thing a user's folder may hold under a file's name. A FIFO with no writer and
// a device would block or never end in a plain read; each must come back at once.
TEST(ReadRegularFile, ReadsOnlyARegularFileWithinItsLimit) {
    test::TempDir tmp;
    namespace fs = std::filesystem;
    write_text(tmp / "log.jsonl", "abcde");
    fs::create_symlink(tmp / "log.jsonl", tmp / "link.jsonl");
    ASSERT_EQ(::mkfifo((tmp / "pipe.jsonl").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", tmp / "zero.jsonl");
    fs::create_symlink("/dev/urandom", tmp / "random.jsonl");
    fs::create_symlink(tmp / "pipe.jsonl", tmp / "to-pipe.jsonl");
    fs::create_directories(tmp / "folder.jsonl");
    // One expectation per path gives the limit passed and the text expected back, empty for a
    // refusal. It also gives the code the out pointer must receive: 0 on success, too_large_error
    // or not_regular_error for a refusal, or an errno when the open itself fails.
    struct Case {
        const char* name;
        uint64_t max_bytes;
        std::optional<std::string> text;  // nothing: refused
        int err;
    } cases[] = {
        {"log.jsonl", 5, "abcde", 0},
        {"link.jsonl", 5, "abcde", 0},
        {"log.jsonl", 4, std::nullopt, too_large_error},
        {"pipe.jsonl", 1 << 20, std::nullopt, not_regular_error},
        {"to-pipe.jsonl", 1 << 20, std::nullopt, not_regular_error},
        {"zero.jsonl", 1 << 20, std::nullopt, not_regular_error},
        {"random.jsonl", 1 << 20, std::nullopt, not_regular_error},
        {"folder.jsonl", 1 << 20, std::nullopt, EISDIR},
        {"missing.jsonl", 1 << 20, std::nullopt, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.max_bytes));
        // Starting at -1, not 0, makes a call that never writes the out pointer fail even the
        // success cases.
        int err = -1;
        auto got = read_regular_file(tmp / c.name, c.max_bytes, &err);
        EXPECT_EQ(err, c.err);
        ASSERT_EQ(got.ok(), c.text.has_value()) << (got ? *got : got.error());
        if (got) EXPECT_EQ(*got, *c.text);
    }
    // A refusal reads as any failed open does; the diagnostic line says why in words.
    EXPECT_TRUE(read_regular_file(tmp / "log.jsonl", 4).error().ends_with(" (os error 27)"));
    EXPECT_TRUE(read_regular_file(tmp / "pipe.jsonl", 4).error().ends_with(" (os error 22)"));
    EXPECT_TRUE(read_regular_file(tmp / "folder.jsonl", 4).error().ends_with(" (os error 21)"));
}

// The system gives no size for a /proc file: it is read to its end, and refused once the
// bytes pass the limit.
TEST(ReadRegularFile, AFileWithoutASizeIsReadToItsEndWithinTheLimit) {
    auto status = read_regular_file("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status) << status.error();
    // Finding a field shows the real contents were read rather than an empty text taken from the
    // missing size.
    EXPECT_NE(status->find("\nUid:"), std::string::npos);
    int err = 0;
    // At 16 bytes the limit is passed partway through reading, and the refusal carries
    // too_large_error.
    EXPECT_FALSE(read_regular_file("/proc/self/status", 16, &err));
    EXPECT_EQ(err, too_large_error);
}

TEST(ReadRegularFile, AFileGrowingWhileReadYieldsWhatItHeldWhenOpened) {
    test::TempDir tmp;
    write_text(tmp / "log.jsonl", "first\n");
    // The handle is opened while the file holds six bytes, well within the 64-byte limit.
    auto file = open_regular_file(tmp / "log.jsonl", 64);
    ASSERT_TRUE(file) << file.error();
    {
        // 1000 bytes are appended after the open, and the scope closes the stream so they reach
        // the file before the reading starts.
        std::ofstream more(tmp / "log.jsonl", std::ios::app);
        more << std::string(1000, 'x');
    }
    std::string got(100, '\0');
    size_t size = 0;
    for (;;) {
        auto n = file->read(got.data() + size, got.size() - size);
        ASSERT_TRUE(n) << n.error();
        if (*n == 0) break;
        size += *n;
    }
    EXPECT_EQ(got.substr(0, size), "first\n");
    // Opened again, the grown file is over the limit.
    EXPECT_FALSE(open_regular_file(tmp / "log.jsonl", 64));
}

TEST(ReadRegularFileTail, TheLastBytesOrAllOfASmallerFile) {
    test::TempDir tmp;
    write_text(tmp / "content_log.txt", "0123456789");
    // value_or turns a failure into "?", so a refusal shows up as a plain mismatch.
    EXPECT_EQ(read_regular_file_tail(tmp / "content_log.txt", 4).value_or("?"), "6789");
    EXPECT_EQ(read_regular_file_tail(tmp / "content_log.txt", 40).value_or("?"), "0123456789");
    ASSERT_EQ(::mkfifo((tmp / "fifo.txt").c_str(), 0600), 0);
    EXPECT_FALSE(read_regular_file_tail(tmp / "fifo.txt", 4));
}

// A refused file is named once however often it is met, and again once when it is refused
// after having been read fine.
TEST(ReadRegularFile, ARefusedFileIsNamedOnce) {
    test::TempDir tmp;
    const auto path = tmp / "appmanifest_730.acf";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    // Three refusals of the FIFO for one reason give a single line.
    for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(read_regular_file(path, 100));
    std::filesystem::remove(path);
    // The name now holds 200 bytes, over the limit of 100. That is a new reason, so it adds one
    // new line.
    write_text(path, std::string(200, 'x'));
    for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(read_regular_file(path, 100));
    write_text(path, "fine");
    // A successful read in between means the FIFO recreated below is named once more, though its
    // reason was already printed.
    EXPECT_EQ(read_regular_file(path, 100).value_or("?"), "fine");
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(read_regular_file(path, 100));
    EXPECT_FALSE(read_regular_file(path, 100));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tavrel] skipped " + path.string() + ": not a regular file\n"
              "[tavrel] skipped " + path.string() + ": larger than 100 bytes\n"
              "[tavrel] skipped " + path.string() + ": not a regular file\n");
}

}  // namespace
}  // namespace tavrel::platform
