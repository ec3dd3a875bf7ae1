#pragma once
// A private Xvfb server for tests: it tells its display number through a pipe once it is
// ready, so no display number is fixed and no test waits by sleeping.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tavrel::test {

inline bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all = path;
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        if (access((all.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// One server, for a suite.
class Xvfb {
public:
    bool start() {
        if (!on_path("Xvfb")) return false;
        int fds[2];
        if (pipe(fds) != 0) return false;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x720x24",
                                         "-nolisten", "tcp", "-terminate"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Its output must not hold the test runner's pipes open.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = -1;
            return false;
        }
        // An installed server that does not come up is a fault, not a reason to skip: the tests
        // over it would pass without running. It can take many seconds on a busy machine.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready != 1 || read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            ADD_FAILURE() << "Xvfb did not tell its display within a minute";
            return false;
        }
        display_ = ":" + number;
        // With -terminate the server ends when its last client leaves, so a crashed test
        // leaves no server behind; this connection keeps it up between tests.
        keepalive_ = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(keepalive_)) {
            ADD_FAILURE() << "cannot connect to Xvfb on " << display_;
            return false;
        }
        return true;
    }
    ~Xvfb() {
        if (keepalive_) xcb_disconnect(keepalive_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    xcb_connection_t* keepalive_ = nullptr;
};

}  // namespace tavrel::test
