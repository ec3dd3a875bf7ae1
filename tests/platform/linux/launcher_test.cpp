/*
 * Checks that the XDG launcher runs whatever xdg-open comes first on PATH, hands it the target as
 * exactly one argument with no shell in between, and keeps a descriptor without close-on-exec from
 * reaching it. FakeHandler puts a script first on PATH that writes what it saw into a FIFO, and
 * report() reads it back. A settings URI and an absent handler must both fail with the same ENOENT
 * message.
 */
#include "platform/linux/xdg_launcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

// A stand-in xdg-open on PATH that reports its arguments, and whether it inherited a
// descriptor of ours, through a FIFO the test reads.
class FakeHandler {
public:
    FakeHandler() {
        fifo_ = dir_ / "report";
        EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        // The script tests /proc/$$/fd/ for this number, so "closed" in the report means the
        // launcher kept it from the child.
        leak_ = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
        const auto script = dir_ / "bin" / "xdg-open";
        // The report is the argument count, then each argument on its own line, then leaked or
        // closed; one argument "x" gives "1\nx\nclosed\n".
        test::write_text(script, "#!/bin/sh\n"
                                 "{ printf '%s\\n' \"$#\" \"$@\"; "
                                 "if [ -e /proc/$$/fd/" + std::to_string(leak_) + " ]; then echo leaked; else echo closed; fi; "
                                 "} > \"$REPORT_FIFO\"\n");
        // Without the execute bit, the lookup on PATH would not run the script.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        env_.set("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin").set("REPORT_FIFO", fifo_.string());
    }
    ~FakeHandler() { ::close(leak_); }

    // What the handler wrote, or "" when it did not write within the time limit.
    std::string report() {
        // Opened non-blocking so the open returns before any writer exists; each poll then waits
        // at most 10 s.
        int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        std::string text;
        bool writer_seen = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
            char buf[256];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                writer_seen = true;
                text.append(buf, static_cast<size_t>(n));
            } else if (n == 0 && writer_seen) {
                break;
            }
        }
        ::close(fd);
        return text;
    }

private:
    test::TempDir dir_;
    test::ScopedEnv env_;
    std::filesystem::path fifo_;
    int leak_ = -1;
};

TEST(XdgLauncher, PassesTheTargetAsOneArgumentWithoutAShell) {
    FakeHandler handler;
    // Spaces, ';', $(), backticks and && would be split or run by any shell, so the count must be
    // 1 and the text verbatim.
    const std::string target = "https://example.com/a b?x=1;echo $(id) `id` && exit";
    ASSERT_TRUE(XdgLauncher().open(target).ok());
    EXPECT_EQ(handler.report(), "1\n" + target + "\nclosed\n");
}

TEST(XdgLauncher, SettingsPagesAndMissingHandlersFailAsAMissingProgram) {
    FakeHandler handler;
    auto page = XdgLauncher().open("ms-settings:privacy-notifications");
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error(), "No such file or directory (os error 2)");

    test::TempDir empty;
    test::ScopedEnv no_handler;
    // An empty directory as the whole PATH leaves no xdg-open to find.
    no_handler.set("PATH", empty.path().string());
    auto missing = XdgLauncher().open("https://example.com");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavrel::platform
