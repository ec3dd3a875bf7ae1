/*
 * Serves a local HTTP endpoint that takes hook POST bodies. HookRequestParser consumes bytes in
 * any split: first header lines, then exactly Content-Length body bytes. It yields parsed JSON
 * only for a complete request that is within the limits and not marked foreign. HookServer runs
 * one poll loop over a waker socket, the listener and up to max_connections connections. Each
 * connection moves from reading to replying to draining. Every request the loop finishes is
 * answered with HOOK_REPLY; a parsed body goes to emit and raises the shared seen flag. stop() may
 * be called from another thread and wakes the poll.
 */
#include "limits/hook_server.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <thread>

#include "base/json_parse.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "limits/text.hpp"
#include "platform/os_error.hpp"
#include "platform/sockets.hpp"

namespace tavrel::limits {

namespace {

// A decimal u64 with an optional leading '+'.
std::optional<uint64_t> parse_length(std::string_view text) {
    // "+12" gives 12, while "", "+", "-1" and "1 2" are refused.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Overflow is refused, so "18446744073709551616" fails rather than wrapping.
        if (__builtin_mul_overflow(v, uint64_t{10}, &v) ||
            __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
            return std::nullopt;
    }
    return v;
}

}  // namespace

// The port is stored as ":8123" so that Host values can be compared whole.
HookRequestParser::HookRequestParser(uint16_t own_port) : own_port_(":" + std::to_string(own_port)) {}

// Header bytes gather in line_ until a '\n'. After the blank line the same call continues into the
// body with whatever bytes remain.
void HookRequestParser::feed(std::string_view bytes) {
    while (!bytes.empty() && phase_ == Phase::headers) {
        const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
        size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - bytes.data()) + 1 : bytes.size();
        // A header line longer than HOOK_MAX_LINE ends the request with no value.
        if (line_.size() + take > HOOK_MAX_LINE) return finish();
        line_.append(bytes.data(), take);
        bytes.remove_prefix(take);
        if (nl) header_line();
    }
    if (phase_ == Phase::body && !bytes.empty()) {
        // length_ is at most HOOK_BODY_LIMIT here (it was checked at the blank line). Bytes past
        // the announced length are ignored.
        size_t take = std::min(bytes.size(), static_cast<size_t>(length_) - body_.size());
        body_.append(bytes.data(), take);
        // Completion is exact: a body that fails to parse ends the request with no value.
        if (body_.size() == length_) finish(parse_json_limited<Json>(body_));
    }
}

void HookRequestParser::header_line() {
    // line_ is cleared after the move, because a moved-from string's contents are unspecified.
    std::string line = std::move(line_);
    line_.clear();
    header_bytes_ += line.size();
    if (header_bytes_ > HOOK_MAX_HEADER_BYTES || !is_valid_utf8(line)) return finish();
    std::string_view text = trim_unicode_end(line);
    // A line that is empty after trimming ends the headers.
    if (text.empty()) {
        // The request is refused if it is foreign, or if its length is missing, zero or over the
        // limit.
        if (foreign_ || length_ == 0 || length_ > HOOK_BODY_LIMIT) return finish();
        // Grown as the bytes come, so an announced length costs nothing until it is sent.
        body_.reserve(std::min<size_t>(static_cast<size_t>(length_), 65536));
        phase_ = Phase::body;
        return;
    }
    size_t colon = text.find(':');
    // Lines without a colon, the request line among them, are skipped.
    if (colon == std::string_view::npos) return;
    std::string_view name = text.substr(0, colon);
    std::string_view value = trim_unicode_whitespace(text.substr(colon + 1));
    // Header names are matched without case; a repeated Content-Length keeps the last value.
    if (equal_ignore_ascii_case(name, "content-length")) {
        auto parsed = parse_length(value);
        if (!parsed) return finish();
        length_ = *parsed;
    } else if (equal_ignore_ascii_case(name, "origin")) {
        foreign_ = true;
    } else if (equal_ignore_ascii_case(name, "host")) {
        // With port 8123, "LOCALHOST:8123" passes, while "localhost" without the port, or any
        // other host, is foreign.
        if (!equal_ignore_ascii_case(value, "127.0.0.1" + own_port_) &&
            !equal_ignore_ascii_case(value, "localhost" + own_port_))
            foreign_ = true;
    }
}

// Once the parser is done this does nothing, so a completed value survives a later abandon.
void HookRequestParser::abandon() {
    if (phase_ != Phase::done) finish();
}

void HookRequestParser::finish(std::optional<Json> value) {
    phase_ = Phase::done;
    value_ = std::move(value);
    // Fresh strings release the buffers' capacity, which clear() would keep.
    line_ = std::string();
    body_ = std::string();
}

// This blocking variant stops at a read error or end of input; it yields a value only if the
// request completed first.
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

}  // namespace

// Each connection owns its socket and closes it on destruction unless close_now already did.
struct HookServer::Connection {
    enum class Stage { reading, replying, draining };

    Connection(int f, uint16_t port, SteadyClock::time_point now) : fd(f), parser(port), started(now), last_read(now) {}
    ~Connection() {
        if (fd >= 0) platform::close_socket(fd);
    }

    // While reading, the deadline is the earliest of: last read plus read_timeout, start plus
    // request_limit, and, while headers are still arriving, start plus header_limit. For example,
    // with 5 s, 30 s and 10 s, a body whose last read came at 8 s expires at 13 s.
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
    // Setting fd to -1 lets closed() report the connection for removal and stops the destructor
    // from closing the socket twice.
    void close_now() {
        if (fd >= 0) platform::close_socket(fd);
        fd = -1;
    }
    bool closed() const { return fd < 0; }

    // Writes what is left of the reply; on the last byte our side is shut and the rest of the
    // request is drained.
    void send_reply(SteadyClock::time_point now, std::chrono::milliseconds write_timeout) {
        // The write deadline is set on the first call only, so it counts from when the reply
        // began.
        if (stage == Stage::reading) {
            stage = Stage::replying;
            stage_deadline = now + write_timeout;
        }
        // sent persists across calls; a would-block return waits for the poll to report the socket
        // writable.
        while (sent < HOOK_REPLY.size()) {
            const long n = platform::send_some(fd, HOOK_REPLY.data() + sent, HOOK_REPLY.size() - sent);
            if (n < 0) {
                const int code = platform::last_socket_error();
                if (platform::interrupted(code)) continue;
                if (platform::would_block(code)) return;
                return close_now();
            }
            sent += static_cast<size_t>(n);
        }
        platform::shutdown_sending(fd);
        stage = Stage::draining;
        stage_deadline = now + DRAIN_TIME;
    }

    // Reads until the socket would block. The peer's close, an error, or more than DRAIN_LIMIT
    // bytes closes the connection.
    void drain() {
        char sink[8192];
        for (;;) {
            const long n = platform::receive_some(fd, sink, sizeof sink);
            const int code = n < 0 ? platform::last_socket_error() : 0;
            if (n < 0 && platform::interrupted(code)) continue;
            if (n < 0 && platform::would_block(code)) return;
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

// Connections are destroyed first, closing their sockets, and the listener after them.
HookServer::~HookServer() {
    connections_.clear();
    if (listen_fd_ >= 0) platform::close_socket(listen_fd_);
}

// Port 0 lets the system choose; bound_port_ holds the port actually bound. If the waker fails to
// open, the listener is closed and that error is returned.
Status HookServer::bind() {
    uint16_t port = 0;
    auto listener = platform::listen_tcp(options_.address, options_.port, port);
    if (!listener) return Error{listener.error()};
    if (auto woken = waker_.open(); !woken) {
        platform::close_socket(*listener);
        return woken;
    }
    bound_port_ = port;
    listen_fd_ = *listener;
    return {};
}

void HookServer::on_request_done(Connection& c, SteadyClock::time_point now) {
    // emit and the seen flag apply only to a completed, accepted request; a refused one is still
    // answered below.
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
    // At most 64 accepts per call, so the loop returns to its other connections.
    for (int round = 0; round < 64; ++round) {
        if (connections_.size() >= options_.max_connections) {
            // Room is made only for a connection known to be waiting: the one the poll saw.
            if (round > 0) return;
            // Make room: a connection still sending its headers has had the longest to do so
            // (hook posters send them at once); it gets the reply and is closed.
            Connection* oldest = nullptr;
            // The victim gets a first attempt at the reply, and any unsent part is dropped when it
            // is closed.
            for (auto& c : connections_)
                if (c->stage == Connection::Stage::reading && c->parser.in_headers() &&
                    (!oldest || c->started < oldest->started))
                    oldest = c.get();
            if (!oldest) {
                // Otherwise the last replying or draining connection in the list is taken.
                for (auto& c : connections_)
                    if (c->stage != Connection::Stage::reading) oldest = c.get();
                if (!oldest) return;  // every place reads a body; the new one waits in the queue
            } else {
                oldest->send_reply(now, options_.read_timeout);
            }
            oldest->close_now();
            std::erase_if(connections_, [](const auto& c) { return c->closed(); });
        }
        int fd = options_.accept ? options_.accept(listen_fd_) : platform::accept_connection(listen_fd_);
        if (fd < 0) {
            const int code = platform::last_socket_error();
            if (platform::would_block(code)) return;
            // The pending connection went away, or a signal came: try the next one at once.
            if (platform::connection_gone(code)) continue;
            // The first failure pauses for HOOK_ACCEPT_PAUSE, and each further one doubles the
            // pause up to HOOK_ACCEPT_PAUSE_MAX. The listener stays out of the poll until
            // accept_again_.
            backoff_ = backoff_.count() == 0 ? HOOK_ACCEPT_PAUSE : std::min(backoff_ * 2, HOOK_ACCEPT_PAUSE_MAX);
            accept_again_ = SteadyClock::now() + backoff_;
            return;
        }
        backoff_ = std::chrono::milliseconds(0);
        // The socket is made non-blocking because the loop reads and writes each connection until
        // it would block.
        platform::set_non_blocking(fd);
        connections_.push_back(std::make_unique<Connection>(fd, bound_port_, now));
    }
}

void HookServer::serve() {
    std::vector<platform::PolledSocket> fds;
    std::vector<Connection*> polled;
    std::vector<char> chunk(READ_CHUNK);
    while (!stopping_.load()) {
        auto now = SteadyClock::now();
        // Deadlines: a request that ran out of time is abandoned and answered; a reply or a
        // drain that ran out is closed.
        for (auto& c : connections_) {
            // Deadlines are handled before polling, so expired connections are never polled.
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
        // fds[0] is the waker and fds[1] the listener (or no_socket), so connection i sits at
        // fds[i + 2].
        fds.push_back({waker_.socket(), platform::socket_readable});
        // Full, with every place reading a body: new connections wait in the queue, and the
        // listener is left out of the poll so its readiness does not spin the loop.
        const bool room = connections_.size() < options_.max_connections ||
                          std::any_of(connections_.begin(), connections_.end(), [](const auto& c) {
                              return c->stage != Connection::Stage::reading || c->parser.in_headers();
                          });
        const bool listening = room && now >= accept_again_;
        fds.push_back({listening ? listen_fd_ : platform::no_socket, platform::socket_readable});
        // When not listening, the poll wakes at accept_again_ so that accepting can resume.
        auto wake_at = listening ? SteadyClock::time_point::max() : accept_again_;
        for (auto& c : connections_) {
            fds.push_back({c->fd, c->stage == Connection::Stage::replying ? platform::socket_writable : platform::socket_readable});
            polled.push_back(c.get());
            wake_at = std::min(wake_at, c->deadline(options_));
        }
        // No deadline means wait forever. The timeout is rounded up so the poll never wakes before
        // a deadline, and a past deadline gives 0.
        int timeout = -1;
        if (wake_at != SteadyClock::time_point::max())
            timeout = static_cast<int>(std::max<int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count()));
        int r = platform::poll_sockets(fds.data(), fds.size(), timeout);
        if (r < 0) {
            if (platform::interrupted(platform::last_socket_error())) continue;
            // Nothing a poll of our own descriptors should meet; rest rather than spin.
            std::this_thread::sleep_for(HOOK_ACCEPT_PAUSE);
            continue;
        }
        // The time is refreshed after the poll so that last_read and the new deadlines count from
        // the wakeup.
        now = SteadyClock::now();
        if (fds[0].seen) waker_.drain();
        for (size_t i = 0; i < polled.size(); ++i) {
            Connection& c = *polled[i];
            // A connection already closed in this pass is skipped.
            if (!fds[i + 2].seen || c.closed()) continue;
            switch (c.stage) {
                case Connection::Stage::reading: {
                    long n;
                    int code = 0;
                    do {
                        n = platform::receive_some(c.fd, chunk.data(), chunk.size());
                        code = n < 0 ? platform::last_socket_error() : 0;
                    } while (n < 0 && platform::interrupted(code));
                    if (n > 0) {
                        c.last_read = now;
                        c.parser.feed(std::string_view(chunk.data(), static_cast<size_t>(n)));
                    } else if (n == 0 || !platform::would_block(code)) {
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
        // Accepting runs after the existing connections are served.
        if (listening && fds[1].seen) accept_ready(now);
    }
    connections_.clear();
}

void HookServer::stop() {
    // The waker makes a poll with no timeout return, so the loop sees the flag promptly.
    stopping_.store(true);
    waker_.wake();
}

// Accepts only decimal digits. For example, "0" gives 0 (any port), while "8080x", "70000", null
// or an empty string give HOOK_PORT.
uint16_t hook_port_from(const char* env_value) {
    if (!env_value || !*env_value) return HOOK_PORT;
    uint32_t port = 0;
    for (const char* c = env_value; *c; ++c) {
        if (*c < '0' || *c > '9') return HOOK_PORT;
        port = port * 10 + static_cast<uint32_t>(*c - '0');
        // Returning as soon as the value passes 65535 keeps long digit strings from overflowing
        // port.
        if (port > 65535) return HOOK_PORT;
    }
    return static_cast<uint16_t>(port);
}

void hook_server_loop(HookServerOptions options, EmitFn emit, std::atomic<bool>& seen) {
    HookServer server(options, std::move(emit), seen);
    // Any bind failure is logged with the same message and ends the loop without serving.
    if (!server.bind()) {
        diag("port " + std::to_string(options.port) + " busy, Claude Code status disabled");
        return;
    }
    // With port 0 the chosen port is logged, since it is known only after binding.
    if (options.port == 0) diag("hook endpoint on port " + std::to_string(server.port()));
    server.serve();
}

}  // namespace tavrel::limits
