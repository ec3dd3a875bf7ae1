#include "limits/hook_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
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

}  // namespace

HookRequestParser::HookRequestParser(uint16_t own_port) : own_port_(":" + std::to_string(own_port)) {}

void HookRequestParser::feed(std::string_view bytes) {
    while (!bytes.empty() && phase_ == Phase::headers) {
        const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
        size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - bytes.data()) + 1 : bytes.size();
        if (line_.size() + take > HOOK_MAX_LINE) return finish();
        line_.append(bytes.data(), take);
        bytes.remove_prefix(take);
        if (nl) header_line();
    }
    if (phase_ == Phase::body && !bytes.empty()) {
        size_t take = std::min(bytes.size(), static_cast<size_t>(length_) - body_.size());
        body_.append(bytes.data(), take);
        if (body_.size() == length_) finish(parse_json_limited<Json>(body_));
    }
}

void HookRequestParser::header_line() {
    std::string line = std::move(line_);
    line_.clear();
    header_bytes_ += line.size();
    if (header_bytes_ > HOOK_MAX_HEADER_BYTES || !is_valid_utf8(line)) return finish();
    std::string_view text = trim_unicode_end(line);
    if (text.empty()) {
        if (foreign_ || length_ == 0 || length_ > HOOK_BODY_LIMIT) return finish();
        // Grown as the bytes come, so an announced length costs nothing until it is sent.
        body_.reserve(std::min<size_t>(static_cast<size_t>(length_), 65536));
        phase_ = Phase::body;
        return;
    }
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = text.substr(0, colon);
    std::string_view value = trim_unicode_whitespace(text.substr(colon + 1));
    if (equal_ignore_ascii_case(name, "content-length")) {
        auto parsed = parse_length(value);
        if (!parsed) return finish();
        length_ = *parsed;
    } else if (equal_ignore_ascii_case(name, "origin")) {
        foreign_ = true;
    } else if (equal_ignore_ascii_case(name, "host")) {
        if (!equal_ignore_ascii_case(value, "127.0.0.1" + own_port_) &&
            !equal_ignore_ascii_case(value, "localhost" + own_port_))
            foreign_ = true;
    }
}

void HookRequestParser::abandon() {
    if (phase_ != Phase::done) finish();
}

void HookRequestParser::finish(std::optional<Json> value) {
    phase_ = Phase::done;
    value_ = std::move(value);
    line_ = std::string();
    body_ = std::string();
}

std::optional<Json> read_hook_request(ByteSource& source, uint16_t own_port) {
    HookRequestParser parser(own_port);
    char buffer[HOOK_READ_BUFFER];
    while (!parser.done()) {
        size_t got = 0;
        if (source.read(buffer, sizeof buffer, got) != ByteSource::Status::ok || got == 0) {
            parser.abandon();
            break;
        }
        parser.feed(std::string_view(buffer, got));
    }
    return parser.take();
}

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After the reply our side is shut and the sender's remaining bytes are read, briefly and up
// to a bound: closing with unread bytes would reset the connection and could lose the reply.
constexpr auto DRAIN_TIME = 500ms;
constexpr size_t DRAIN_LIMIT = 2 * HOOK_BODY_LIMIT;
// Bytes taken from one connection per turn of the loop, so a fast sender does not hold it.
constexpr size_t READ_CHUNK = 65536;

bool transient_accept_error(int code) {
    // The pending connection went away, or a signal came: try the next one at once.
    return code == EINTR || code == ECONNABORTED || code == EPROTO;
}

}  // namespace

struct HookServer::Connection {
    enum class Stage { reading, replying, draining };

    Connection(int f, uint16_t port, SteadyClock::time_point now) : fd(f), parser(port), started(now), last_read(now) {}
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }

    SteadyClock::time_point deadline(const HookServerOptions& o) const {
        switch (stage) {
            case Stage::reading: {
                auto d = std::min(last_read + o.read_timeout, started + o.request_limit);
                return parser.in_headers() ? std::min(d, started + o.header_limit) : d;
            }
            case Stage::replying:
            case Stage::draining: return stage_deadline;
        }
        return stage_deadline;
    }
    void close_now() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    bool closed() const { return fd < 0; }

    // Writes what is left of the reply; on the last byte our side is shut and the rest of the
    // request is drained.
    void send_reply(SteadyClock::time_point now, std::chrono::milliseconds write_timeout) {
        if (stage == Stage::reading) {
            stage = Stage::replying;
            stage_deadline = now + write_timeout;
        }
        while (sent < HOOK_REPLY.size()) {
            ssize_t n = ::send(fd, HOOK_REPLY.data() + sent, HOOK_REPLY.size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                return close_now();
            }
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        stage = Stage::draining;
        stage_deadline = now + DRAIN_TIME;
    }

    void drain() {
        char sink[8192];
        for (;;) {
            ssize_t n = ::recv(fd, sink, sizeof sink, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) return close_now();
            drained += static_cast<size_t>(n);
            if (drained > DRAIN_LIMIT) return close_now();
        }
    }

    int fd;
    HookRequestParser parser;
    Stage stage = Stage::reading;
    SteadyClock::time_point started, last_read, stage_deadline;
    size_t sent = 0, drained = 0;
};

HookServer::HookServer(HookServerOptions options, EmitFn emit, std::atomic<bool>& seen)
    : options_(std::move(options)), emit_(std::move(emit)), seen_(seen) {}

HookServer::~HookServer() {
    connections_.clear();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

Status HookServer::bind() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int code = errno;
        ::close(fd);
        return platform::os_error(code);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound_port_ = ntohs(addr.sin_port);
    listen_fd_ = fd;
    wake_fd_ = wake;
    return {};
}

void HookServer::on_request_done(Connection& c, SteadyClock::time_point now) {
    if (auto value = c.parser.take()) {
        try {
            emit_("claude-hook", *value);
        } catch (...) {
            // A failed emit is ignored; the flag is still raised.
        }
        seen_.store(true);
    }
    c.send_reply(now, options_.read_timeout);
}

void HookServer::accept_ready(SteadyClock::time_point now) {
    for (int round = 0; round < 64; ++round) {
        if (connections_.size() >= options_.max_connections) {
            // Room is made only for a connection known to be waiting: the one the poll saw.
            if (round > 0) return;
            // Make room: a connection still sending its headers has had the longest to do so
            // (hook posters send them at once); it gets the reply and is closed.
            Connection* oldest = nullptr;
            for (auto& c : connections_)
                if (c->stage == Connection::Stage::reading && c->parser.in_headers() &&
                    (!oldest || c->started < oldest->started))
                    oldest = c.get();
            if (!oldest) {
                for (auto& c : connections_)
                    if (c->stage != Connection::Stage::reading) oldest = c.get();
                if (!oldest) return;  // every place reads a body; the new one waits in the queue
            } else {
                oldest->send_reply(now, options_.read_timeout);
            }
            oldest->close_now();
            std::erase_if(connections_, [](const auto& c) { return c->closed(); });
        }
        int fd = options_.accept ? options_.accept(listen_fd_)
                                 : ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            int code = errno;
            if (code == EAGAIN || code == EWOULDBLOCK) return;
            if (transient_accept_error(code)) continue;
            backoff_ = backoff_.count() == 0 ? HOOK_ACCEPT_PAUSE : std::min(backoff_ * 2, HOOK_ACCEPT_PAUSE_MAX);
            accept_again_ = SteadyClock::now() + backoff_;
            return;
        }
        backoff_ = std::chrono::milliseconds(0);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        connections_.push_back(std::make_unique<Connection>(fd, bound_port_, now));
    }
}

void HookServer::serve() {
    std::vector<pollfd> fds;
    std::vector<Connection*> polled;
    std::vector<char> chunk(READ_CHUNK);
    while (!stopping_.load()) {
        auto now = SteadyClock::now();
        // Deadlines: a request that ran out of time is abandoned and answered; a reply or a
        // drain that ran out is closed.
        for (auto& c : connections_) {
            if (now < c->deadline(options_)) continue;
            if (c->stage == Connection::Stage::reading) {
                c->parser.abandon();
                on_request_done(*c, now);
            } else {
                c->close_now();
            }
        }
        std::erase_if(connections_, [](const auto& c) { return c->closed(); });

        fds.clear();
        polled.clear();
        fds.push_back({wake_fd_, POLLIN, 0});
        // Full, with every place reading a body: new connections wait in the queue, and the
        // listener is left out of the poll so its readiness does not spin the loop.
        const bool room = connections_.size() < options_.max_connections ||
                          std::any_of(connections_.begin(), connections_.end(), [](const auto& c) {
                              return c->stage != Connection::Stage::reading || c->parser.in_headers();
                          });
        const bool listening = room && now >= accept_again_;
        fds.push_back({listening ? listen_fd_ : -1, POLLIN, 0});
        auto wake_at = listening ? SteadyClock::time_point::max() : accept_again_;
        for (auto& c : connections_) {
            fds.push_back({c->fd, static_cast<short>(c->stage == Connection::Stage::replying ? POLLOUT : POLLIN), 0});
            polled.push_back(c.get());
            wake_at = std::min(wake_at, c->deadline(options_));
        }
        int timeout = -1;
        if (wake_at != SteadyClock::time_point::max())
            timeout = static_cast<int>(std::max<int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count()));
        int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Nothing a poll of our own descriptors should meet; rest rather than spin.
            std::this_thread::sleep_for(HOOK_ACCEPT_PAUSE);
            continue;
        }
        now = SteadyClock::now();
        if (fds[0].revents) {
            uint64_t count;
            while (::read(wake_fd_, &count, sizeof count) > 0) {
            }
        }
        for (size_t i = 0; i < polled.size(); ++i) {
            Connection& c = *polled[i];
            if (!fds[i + 2].revents || c.closed()) continue;
            switch (c.stage) {
                case Connection::Stage::reading: {
                    ssize_t n;
                    do n = ::recv(c.fd, chunk.data(), chunk.size(), 0);
                    while (n < 0 && errno == EINTR);
                    if (n > 0) {
                        c.last_read = now;
                        c.parser.feed(std::string_view(chunk.data(), static_cast<size_t>(n)));
                    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                        c.parser.abandon();
                    }
                    if (c.parser.done()) on_request_done(c, now);
                    break;
                }
                case Connection::Stage::replying: c.send_reply(now, options_.read_timeout); break;
                case Connection::Stage::draining: c.drain(); break;
            }
        }
        std::erase_if(connections_, [](const auto& c) { return c->closed(); });
        if (listening && fds[1].revents) accept_ready(now);
    }
    connections_.clear();
}

void HookServer::stop() {
    stopping_.store(true);
    if (wake_fd_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
    }
}

uint16_t hook_port_from(const char* env_value) {
    if (!env_value || !*env_value) return HOOK_PORT;
    uint32_t port = 0;
    for (const char* c = env_value; *c; ++c) {
        if (*c < '0' || *c > '9') return HOOK_PORT;
        port = port * 10 + static_cast<uint32_t>(*c - '0');
        if (port > 65535) return HOOK_PORT;
    }
    return static_cast<uint16_t>(port);
}

void hook_server_loop(HookServerOptions options, EmitFn emit, std::atomic<bool>& seen) {
    HookServer server(options, std::move(emit), seen);
    if (!server.bind()) {
        diag("port " + std::to_string(options.port) + " busy, Claude Code status disabled");
        return;
    }
    if (options.port == 0) diag("hook endpoint on port " + std::to_string(server.port()));
    server.serve();
}

}  // namespace tavrel::limits
