/*
 * Connects to a local stream socket given by a pipe-style name, trying a fixed list of folders
 * under the runtime or temp directory. The first socket that accepts and belongs to the expected
 * user is wrapped as a LocalPipe. Reads, writes and the bytes-waiting query retry on EINTR and
 * report a peer's hangup the way the pipe interface expects: a reset reads as end of data, and a
 * readable socket with nothing waiting counts as a broken pipe. Errors use the HRESULT-style text,
 * so messages read alike across platforms.
 */
#include "platform/local_pipe.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "base/log.hpp"
#include "platform/paths.hpp"

namespace tavrel::platform {

namespace {

// What Windows reports for a pipe whose other end is gone (ERROR_BROKEN_PIPE as an HRESULT);
// the same text on every platform.
constexpr std::string_view kBrokenPipeText = "The pipe has been ended. (0x8007006D)";

std::string hresult_text(int err) {
    char buffer[256];
    // This is the GNU strerror_r, which returns the message, and that message may or may not be in
    // the buffer.
    const char* message = ::strerror_r(err, buffer, sizeof buffer);
    char code[16];
    // Only the low 16 bits of err are kept under the 0x8007 prefix: err 2 gives "(0x80070002)".
    std::snprintf(code, sizeof code, "0x%08X", 0x80070000u | (static_cast<unsigned>(err) & 0xFFFFu));
    return std::string(message) + " (" + code + ")";
}

// Owns one connected socket descriptor and closes it on destruction.
class SocketPipe final : public LocalPipe {
public:
    explicit SocketPipe(int fd) : fd_(fd) {}
    ~SocketPipe() override { ::close(fd_); }

    PipeIo write_some(const char* data, size_t size) override {
        for (;;) {
            // MSG_NOSIGNAL: a peer that has gone gives EPIPE here instead of killing the process.
            ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
            // Returns the byte count and 0, or 0 and the errno; a partial send is left for the
            // caller to resume.
            if (n >= 0) return {static_cast<size_t>(n), 0};
            if (errno != EINTR) return {0, errno};
        }
    }

    PipeIo read_some(char* data, size_t size) override {
        for (;;) {
            ssize_t n = ::recv(fd_, data, size, 0);
            if (n >= 0) return {static_cast<size_t>(n), 0};
            if (errno == EINTR) continue;
            if (errno == ECONNRESET || errno == EPIPE) return {0, 0};  // reads as the end of the data
            return {0, errno};
        }
    }

    Result<uint32_t> bytes_available() override {
        // FIONREAD alone says 0 both when idle and when the peer has closed; poll tells them
        // apart: a closed peer is readable (or hung up) with nothing to read.
        pollfd p{fd_, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, 0);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return error(hresult_text(errno));
        // Nothing readable and no hangup means idle, so 0 bytes are reported.
        if (ready == 0) return uint32_t{0};
        if (p.revents & (POLLERR | POLLNVAL)) return error(std::string(kBrokenPipeText));
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0) return error(hresult_text(errno));
        // Readable with nothing waiting means the peer has closed.
        if (waiting <= 0) return error(std::string(kBrokenPipeText));
        return static_cast<uint32_t>(waiting);
    }

private:
    int fd_;
};

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Logs each foreign-owned socket path once per process, so repeated connection attempts don't
// repeat the line.
void note_foreign_once(const std::filesystem::path& path, uid_t uid) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard lock(mutex);
    if (!seen.insert(path.string()).second) return;
    diag("not connecting to " + path_text(path) + ": it belongs to user " + std::to_string(uid));
}

}  // namespace

std::vector<std::filesystem::path> local_pipe_candidates(std::string_view pipe_name) {
    // Only names with the prefix, whose rest is a single path component, get candidates; anything
    // else gives an empty list.
    if (!pipe_name.starts_with(PIPE_NAME_PREFIX)) return {};
    const std::string_view name = pipe_name.substr(PIPE_NAME_PREFIX.size());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return {};
    std::string base;
    // The first non-empty variable in this order is the base, and /tmp is used when none is set.
    for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        base = env_or_empty(var);
        if (!base.empty()) break;
    }
    if (base.empty()) base = "/tmp";
    const std::filesystem::path root(base);
    // The plain folder is tried first, then three fixed sandbox subfolders, in this order.
    return {root / name, root / "app" / "com.discordapp.Discord" / name, root / "snap.discord" / name,
            root / "snap.discord-canary" / name};
}

std::unique_ptr<LocalPipe> open_local_pipe(std::string_view pipe_name, uid_t expected_uid) {
    for (const auto& path : local_pipe_candidates(pipe_name)) {
        const std::string text = path.string();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // A path that doesn't fit sun_path together with its terminating null is skipped.
        if (text.size() >= sizeof addr.sun_path) continue;
        std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A socket that can't be created ends the whole search, since no other path would help.
        if (fd < 0) return nullptr;
        int rc;
        do {
            rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {  // missing, stale (refused), not a socket: does not open
            ::close(fd);
            continue;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        // SO_PEERCRED gives the credentials of the process that made the listening socket. A
        // socket whose owner can't be read is skipped.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
            ::close(fd);
            continue;
        }
        if (cred.uid != expected_uid) {
            note_foreign_once(path, cred.uid);
            ::close(fd);
            continue;
        }
        return std::make_unique<SocketPipe>(fd);
    }
    return nullptr;
}

std::unique_ptr<LocalPipe> open_local_pipe(std::string_view pipe_name) {
    // Uses the effective user id, so only sockets made by the same effective user are accepted.
    return open_local_pipe(pipe_name, ::geteuid());
}

}  // namespace tavrel::platform
