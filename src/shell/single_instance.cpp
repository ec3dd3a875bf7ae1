/*
 * Keeps one running copy per identifier and user. The first copy takes an exclusive flock on a
 * lock file and listens on a Unix socket in the same private folder. A later start connects to
 * that socket, sends one JSON line holding its args and cwd, and waits for "ok". acquire decides
 * which role a start takes, serve starts the accept thread, and release wakes that thread through
 * an eventfd, joins it, removes the socket and drops the lock last.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/json.hpp"
#include "base/json_parse.hpp"
#include "base/log.hpp"

namespace tavrel::shell {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// kReadLimit is how long the holder gives a connected peer to send its line. kAckLimit is how long
// a starting copy waits for "ok". kRetryStep spaces out the attempts in acquire.
constexpr auto kReadLimit = std::chrono::seconds(2);  // a connected peer must finish by then
constexpr auto kAckLimit = std::chrono::seconds(5);
constexpr auto kRetryStep = std::chrono::milliseconds(50);

std::string os_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Error os_failure(std::string_view what, int code) {
    return error(std::string(what) + ": " + os_text(code));
}

// Fails when the path plus its terminating NUL does not fit in sun_path, which is 108 bytes on
// Linux, so 107 characters is the longest path accepted.
bool fill_address(const fs::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// SO_PEERCRED reports the peer's credentials, and both sides check them, so no hand-over passes
// between different users. A failed getsockopt counts as a different user.
bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

// Waits until `fd` is readable (or `wake_fd`, when given, fires) or the deadline passes.
bool wait_readable(int fd, int wake_fd, SteadyClock::time_point deadline) {
    // The remaining time is recomputed on each pass, so restarts after EINTR never extend the
    // deadline. Truncation to milliseconds treats the last fraction of a millisecond as expired.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A wake counts as giving up, the same as a timeout, so callers stop reading at once.
        if (wake_fd >= 0 && (fds[1].revents & POLLIN)) return false;
        return true;
    }
}

// Reads up to and without the first line feed; nothing when the peer is too slow, sends too
// much or closes early.
std::optional<std::string> read_line(int fd, int wake_fd, SteadyClock::time_point deadline,
                                     std::size_t limit) {
    // Chunks accumulate until a line feed arrives, and any bytes after the first feed are dropped.
    // The limit applies to the line without its feed: with a limit of 64, a line of 64 bytes
    // passes and one of 65 fails. The buffer never grows past limit plus one chunk.
    std::string line;
    char buffer[4096];
    for (;;) {
        if (!wait_readable(fd, wake_fd, deadline)) return std::nullopt;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos) {
            if (end > limit) return std::nullopt;
            line.resize(end);
            return line;
        }
        if (line.size() > limit) return std::nullopt;
    }
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. The loop resends whatever a partial send left over.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Requires an object with an array "args" whose elements are all strings, and a string "cwd". A
// single non-string arg rejects the whole message, and other members are ignored.
std::optional<Handover> parse_handover(std::string_view line) {
    auto parsed = parse_json_limited<Json>(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& message = *parsed;
    auto args = message.find("args");
    auto cwd = message.find("cwd");
    if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string())
        return std::nullopt;
    Handover handover;
    for (const auto& arg : *args) {
        if (!arg.is_string()) return std::nullopt;
        handover.args.push_back(arg.get<std::string>());
    }
    handover.cwd = cwd->get<std::string>();
    return handover;
}

namespace {

enum class HandOff { delivered, unreachable };

// One attempt to reach the holder and hand the start over.
HandOff hand_over(const fs::path& socket_path, const Handover& self) {
    sockaddr_un address;
    // A socket with no listener, or a file left by a copy that has gone, fails connect, which
    // counts as unreachable. Invalid UTF-8 in args is replaced when dumping instead of throwing.
    // Only the exact reply "ok" within kAckLimit counts as delivered. The descriptor is closed on
    // every path.
    if (!fill_address(socket_path, address)) return HandOff::unreachable;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOff::unreachable;
    HandOff result = HandOff::unreachable;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && same_user(fd)) {
        Json message = {{"args", self.args}, {"cwd", self.cwd}};
        std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        if (send_all(fd, text)) {
            auto ack = read_line(fd, -1, SteadyClock::now() + kAckLimit, 64);
            if (ack && *ack == "ok") result = HandOff::delivered;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

// Prefers XDG_RUNTIME_DIR when it is set, non-empty and a directory. Otherwise it uses TMPDIR, or
// /tmp, plus identifier-uid: identifier "app" and uid 1000 give /tmp/app-1000. An existing folder
// is accepted only after the checks below, and lstat makes a symlink in that place fail the
// S_ISDIR test.
Result<fs::path> runtime_dir(std::string_view identifier) {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        std::error_code ec;
        if (fs::is_directory(xdg, ec)) return fs::path(xdg);
    }
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
    const uid_t uid = ::geteuid();
    fs::path dir = base / (std::string(identifier) + "-" + std::to_string(uid));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(dir.string(), errno);
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return os_failure(dir.string(), errno);
    // Anyone may create names in the temporary folder: use the folder only when it is a real
    // folder of ours that nobody else can enter.
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0)
        return error(dir.string() + " is not a private folder of this user");
    return dir;
}

// The eventfd created here is what release writes to, in order to wake the accept loop.
InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(::eventfd(0, EFD_CLOEXEC)),
      socket_path_(std::move(socket_path)) {}

InstanceGuard::~InstanceGuard() { release(); }

Result<InstanceGuard::Acquired> InstanceGuard::acquire(const fs::path& dir,
                                                       std::string_view identifier,
                                                       const Handover& self,
                                                       std::chrono::milliseconds patience,
                                                       std::chrono::milliseconds lock_first) {
    // Returns {guard, false} when this copy becomes the holder, and {nullptr, true} when the start
    // was handed over. Until lock_first passes, only the lock is retried. After that, each pass
    // tries the lock and then a hand-over, until patience more has passed: lock_first 200 ms and
    // patience 3 s give up about 3.2 s after the start.
    const fs::path lock_path = dir / (std::string(identifier) + ".lock");
    const fs::path socket_path = dir / (std::string(identifier) + ".sock");
    sockaddr_un address;
    // The address is checked before any file is opened, so a path that is too long fails without
    // creating the lock file.
    if (!fill_address(socket_path, address)) return error(socket_path.string() + ": path too long");

    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return os_failure(lock_path.string(), errno);

    const auto lock_deadline = SteadyClock::now() + lock_first;
    const auto deadline = lock_deadline + patience;
    for (;;) {
        // LOCK_NB keeps flock from blocking, so the deadlines are checked between attempts. EINTR
        // is retried like a busy lock.
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            int code = errno;
            ::close(lock_fd);
            return os_failure(lock_path.string(), code);
        }
        if (SteadyClock::now() < lock_deadline) {
            std::this_thread::sleep_for(kRetryStep);
            continue;
        }
        // Someone holds the lock: it may still be setting up its socket, or be on its way out
        // (it drops the lock first thing when it ends), so keep trying both for a while.
        if (hand_over(socket_path, self) == HandOff::delivered) {
            ::close(lock_fd);
            return Acquired{nullptr, true};
        }
        if (SteadyClock::now() >= deadline) {
            ::close(lock_fd);
            return error("the running copy holds " + lock_path.string() + " but does not answer");
        }
        std::this_thread::sleep_for(kRetryStep);
    }

    // We hold the lock, so a socket file left there belongs to a copy that is gone.
    ::unlink(socket_path.c_str());
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) {
        int code = errno;
        ::close(lock_fd);
        return os_failure("socket", code);
    }
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 8) != 0) {
        int code = errno;
        ::close(listen_fd);
        ::close(lock_fd);
        return os_failure(socket_path.string(), code);
    }
    ::chmod(socket_path.c_str(), 0600);
    return Acquired{std::unique_ptr<InstanceGuard>(new InstanceGuard(lock_fd, listen_fd, socket_path)),
                    false};
}

void InstanceGuard::serve(std::function<void(Handover)> on_handover) {
    // Starts at most one thread, and none after release. The thread uses `this`, and on_handover
    // runs on that thread.
    if (released_ || thread_.joinable()) return;
    thread_ = std::thread([this, fn = std::move(on_handover)] { accept_loop(fn); });
}

// Serves one connection at a time, so a slow peer delays the next one by up to kReadLimit.
// wake_fd_ is passed to read_line, so release interrupts even a read in progress. "ok" is sent
// before the callback runs, so the sender can exit without waiting for the handler.
void InstanceGuard::accept_loop(std::function<void(Handover)> on_handover) {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!same_user(fd)) {
            ::close(fd);
            continue;
        }
        auto line = read_line(fd, wake_fd_, SteadyClock::now() + kReadLimit, max_message);
        std::optional<Handover> handover = line ? parse_handover(*line) : std::nullopt;
        if (handover) {
            send_all(fd, "ok\n");
            on_handover(std::move(*handover));
        } else {
            diag("single instance: ignored an unreadable hand-over");
        }
        ::close(fd);
    }
}

void InstanceGuard::release() {
    // Does nothing on a second call. When release runs on the accept thread itself, for example
    // from inside on_handover, joining would wait forever, so the thread is detached instead. The
    // socket is removed before the lock is dropped, so this copy cannot unlink a socket that the
    // next holder has bound.
    if (released_) return;
    released_ = true;
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
        if (thread_.get_id() != std::this_thread::get_id()) thread_.join();
        else thread_.detach();
    }
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
    ::close(wake_fd_);
    ::close(lock_fd_);  // drops the flock
}

}  // namespace tavrel::shell
