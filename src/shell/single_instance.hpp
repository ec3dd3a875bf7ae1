#pragma once
// One running copy per user. The holder keeps an flock on a lock file for its whole life (the
// kernel drops it with the process, so a crash leaves no stale lock) and listens on a Unix
// socket beside it. A later start that cannot take the lock connects, sends its command line
// and working directory as one JSON line, waits for the holder's acknowledgement and goes no
// further. The holder accepts only peers of its own user and bounds what it reads.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace tavrel::shell {

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
};

// The message a later start sends, {"args": [...], "cwd": "..."}; nothing unless it has exactly
// that shape (other members are ignored).
std::optional<Handover> parse_handover(std::string_view line);

// The per-user folder for the lock and the socket: $XDG_RUNTIME_DIR, else a folder of our own
// under the temporary folder, created with mode 0700 and refused unless it is ours.
Result<std::filesystem::path> runtime_dir(std::string_view identifier);

class InstanceGuard {
public:
    struct Acquired {
        std::unique_ptr<InstanceGuard> guard;  // set when this process is the holder
        bool handed_over = false;              // set when a running copy took the start over
    };

    // `patience` bounds how long a later start keeps trying to reach the holder (or to take
    // the lock when the holder is ending) before it gives up. For the first `lock_first` it
    // only tries to take the lock and never hands over: a start that replaces a copy on its way
    // out must not give itself up to that copy.
    static Result<Acquired> acquire(const std::filesystem::path& dir, std::string_view identifier,
                                    const Handover& self,
                                    std::chrono::milliseconds patience = std::chrono::seconds(3),
                                    std::chrono::milliseconds lock_first = std::chrono::milliseconds(0));

    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Starts answering later starts; `on_handover` runs on the guard's own thread.
    void serve(std::function<void(Handover)> on_handover);
    // Stops answering, removes the socket and drops the lock. Idempotent.
    void release();
    // Where later starts reach the holder: the socket's path (on Windows, the pipe's name).
    const std::filesystem::path& endpoint() const { return socket_path_; }

    static constexpr std::size_t max_message = 64 * 1024;

private:
    InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path);
    void accept_loop(std::function<void(Handover)> on_handover);

    int lock_fd_;
    int listen_fd_;
    int wake_fd_;
    std::filesystem::path socket_path_;
    std::thread thread_;
    bool released_ = false;
};

}  // namespace tavrel::shell
