#include "limits/hook_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/json_parse.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "limits/text.hpp"
#include "platform/os_error.hpp"

namespace tavrel::limits {

namespace {

// A decimal u64 with an optional leading '+'.
std::optional<uint64_t> parse_length(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(v, uint64_t{10}, &v) ||
            __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
            return std::nullopt;
    }
    return v;
}

class BufferedReader {
public:
    explicit BufferedReader(ByteSource& source) : source_(source) {}

    enum class Line { ok, end, too_long };
    // One line up to and including "\n", appended to `line`.
    Line read_line(std::string& line, size_t max) {
        line.clear();
        for (;;) {
            if (pos_ == len_ && !fill()) return Line::end;
            const char* start = buf_ + pos_;
            const void* nl = std::memchr(start, '\n', len_ - pos_);
            size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : len_ - pos_;
            if (line.size() + take > max) return Line::too_long;
            line.append(start, take);
            pos_ += take;
            if (nl) return Line::ok;
        }
    }
    bool read_exact(char* out, size_t n) {
        while (n > 0) {
            if (pos_ == len_ && !fill()) return false;
            size_t take = std::min(n, len_ - pos_);
            std::memcpy(out, buf_ + pos_, take);
            pos_ += take;
            out += take;
            n -= take;
        }
        return true;
    }

private:
    bool fill() {
        size_t got = 0;
        if (source_.read(buf_, sizeof buf_, got) != ByteSource::Status::ok || got == 0) return false;
        pos_ = 0;
        len_ = got;
        return true;
    }
    ByteSource& source_;
    char buf_[HOOK_READ_BUFFER];
    size_t pos_ = 0, len_ = 0;
};

}  // namespace

std::optional<Json> read_hook_request(ByteSource& source, uint16_t own_port) {
    BufferedReader reader(source);
    const std::string port = ":" + std::to_string(own_port);
    uint64_t length = 0;
    bool foreign = false;
    size_t header_bytes = 0;
    std::string line;
    for (;;) {
        if (reader.read_line(line, HOOK_MAX_LINE) != BufferedReader::Line::ok) return std::nullopt;
        header_bytes += line.size();
        if (header_bytes > HOOK_MAX_HEADER_BYTES || !is_valid_utf8(line)) return std::nullopt;
        std::string_view text = trim_unicode_end(line);
        if (text.empty()) break;
        size_t colon = text.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = text.substr(0, colon);
        std::string_view value = trim_unicode_whitespace(text.substr(colon + 1));
        if (equal_ignore_ascii_case(name, "content-length")) {
            auto parsed = parse_length(value);
            if (!parsed) return std::nullopt;
            length = *parsed;
        } else if (equal_ignore_ascii_case(name, "origin")) {
            foreign = true;
        } else if (equal_ignore_ascii_case(name, "host")) {
            if (!equal_ignore_ascii_case(value, "127.0.0.1" + port) && !equal_ignore_ascii_case(value, "localhost" + port)) foreign = true;
        }
    }
    if (foreign || length == 0 || length > HOOK_BODY_LIMIT) return std::nullopt;
    std::string body(static_cast<size_t>(length), '\0');
    if (!reader.read_exact(body.data(), body.size())) return std::nullopt;
    return parse_json_limited<Json>(body);
}

namespace {

class SocketSource final : public ByteSource {
public:
    SocketSource(int fd, std::chrono::milliseconds read_timeout, std::chrono::steady_clock::time_point deadline)
        : fd_(fd), read_timeout_(read_timeout), deadline_(deadline) {}

    Status read(char* buffer, size_t capacity, size_t& got) override {
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Status::failed;
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::min(left, read_timeout_).count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return Status::failed;
            ssize_t n = ::recv(fd_, buffer, capacity, 0);
            if (n > 0) {
                got = static_cast<size_t>(n);
                return Status::ok;
            }
            if (n == 0) return Status::eof;
            if (errno == EINTR) continue;
            return Status::failed;
        }
    }

private:
    int fd_;
    std::chrono::milliseconds read_timeout_;
    std::chrono::steady_clock::time_point deadline_;
};

void write_reply(int fd) {
    const char* p = HOOK_REPLY.data();
    size_t left = HOOK_REPLY.size();
    while (left > 0) {
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Closing with unread bytes would reset the connection and could throw the reply away, so the
// sender's remaining bytes are read (briefly, and up to a bound) after our side is shut.
void finish(int fd) {
    ::shutdown(fd, SHUT_WR);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    size_t drained = 0;
    char sink[4096];
    while (drained < 2 * HOOK_BODY_LIMIT) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace

struct HookServer::Shared {
    Shared(EmitFn e, std::atomic<bool>& s, uint16_t p, std::chrono::milliseconds rt, std::chrono::milliseconds rl)
        : emit(std::move(e)), seen(s), port(p), read_timeout(rt), request_limit(rl) {}
    EmitFn emit;
    std::atomic<bool>& seen;
    uint16_t port;
    std::chrono::milliseconds read_timeout;
    std::chrono::milliseconds request_limit;
    std::atomic<int> active{0};
};

namespace {

void handle_hook_connection(int fd, const std::shared_ptr<HookServer::Shared>& shared) {
    timeval tv{};
    tv.tv_sec = shared->read_timeout.count() / 1000;
    tv.tv_usec = (shared->read_timeout.count() % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SocketSource source(fd, shared->read_timeout, std::chrono::steady_clock::now() + shared->request_limit);
    if (auto value = read_hook_request(source, shared->port)) {
        try {
            shared->emit("claude-hook", *value);
        } catch (...) {
            // A failed emit is ignored; the flag is still raised.
        }
        shared->seen.store(true);
    }
    write_reply(fd);
    finish(fd);
}

}  // namespace

HookServer::HookServer(HookServerOptions options, EmitFn emit, std::atomic<bool>& seen)
    : options_(std::move(options)),
      shared_(std::make_shared<Shared>(std::move(emit), seen, options_.port, options_.read_timeout,
                                       options_.request_limit)) {}

HookServer::~HookServer() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

Status HookServer::bind() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return platform::os_error(errno);
    // Served connections are closed by us and sit in TIME_WAIT; without this a quick restart
    // could not bind. A second live listener is still refused.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options_.port);
    if (::inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        return platform::os_error(EINVAL);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        int code = errno;
        ::close(fd);
        return platform::os_error(code);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound_port_ = ntohs(addr.sin_port);
    shared_->port = bound_port_;
    listen_fd_ = fd;
    return {};
}

void HookServer::serve() {
    while (!stopping_.load()) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (shared_->active.fetch_add(1) >= options_.max_connections) {
            shared_->active.fetch_sub(1);
            write_reply(fd);
            ::close(fd);
            continue;
        }
        try {
            std::thread([fd, shared = shared_] {
                handle_hook_connection(fd, shared);
                shared->active.fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            shared_->active.fetch_sub(1);
            write_reply(fd);
            ::close(fd);
        }
    }
}

void HookServer::stop() {
    stopping_.store(true);
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
}

void hook_server_loop(HookServerOptions options, EmitFn emit, std::atomic<bool>& seen) {
    HookServer server(options, std::move(emit), seen);
    if (!server.bind()) {
        diag("port " + std::to_string(options.port) + " busy, Claude Code status disabled");
        return;
    }
    server.serve();
}

}  // namespace tavrel::limits
