#pragma once
// Waiting, without polling, until a file or folder is gone: its folder is watched.

#include <chrono>
#include <filesystem>
#ifndef _WIN32
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace tavrel::test {

#ifdef _WIN32
// Windows only (system_win.cpp): with a change notification on the folder.
bool wait_until_gone(const std::filesystem::path& path, std::chrono::milliseconds timeout);
#else
// False at the deadline.
inline bool wait_until_gone(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    namespace fs = std::filesystem;
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    ::inotify_add_watch(fd, path.parent_path().c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool gone = false;
    while (!(gone = !fs::exists(fs::symlink_status(path)))) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            while (::read(fd, events, sizeof events) > 0) {
            }
        }
    }
    ::close(fd);
    return gone;
}
#endif

}  // namespace tavrel::test
