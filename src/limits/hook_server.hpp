#pragma once
// The local endpoint Claude Code's hooks post to: a tiny HTTP/1.1 listener on the IPv4 loopback
// address. Each request's JSON body reaches the page unchanged as "claude-hook", and common::HOOK_SEEN
// tells the limits worker to rescan and refetch sooner.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/ports.hpp"
#include "base/result.hpp"
#include "platform/sockets.hpp"
#include "program/flags.hpp"

namespace tavrel::limits {

inline constexpr uint16_t HOOK_PORT = 47631;
// Names another port for the endpoint (tests give 0 for one the system picks); see hook_port_from.
inline constexpr const char* HOOK_PORT_ENV = "TAVREL_HOOK_PORT";
inline constexpr size_t HOOK_BODY_LIMIT = 1'048'576;
inline constexpr size_t HOOK_READ_BUFFER = 8192;
// Bounds on what one request may send before its body; a header block past them is abandoned.
inline constexpr size_t HOOK_MAX_LINE = 8192;
inline constexpr size_t HOOK_MAX_HEADER_BYTES = 65536;
// After a failed accept (descriptors run out, say) the listener rests before it tries again:
// the first pause, doubled on each failure in a row up to the longest. Open connections are
// served meanwhile.
inline constexpr std::chrono::milliseconds HOOK_ACCEPT_PAUSE{10};
inline constexpr std::chrono::milliseconds HOOK_ACCEPT_PAUSE_MAX{1000};
inline constexpr std::string_view HOOK_REPLY = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

// Where a request's bytes come from: a socket, or a script in tests.
class ByteSource {
public:
    enum class Status { ok, eof, failed };  // failed includes a time-out
    virtual ~ByteSource() = default;
    // Reads between 1 and `capacity` bytes.
    virtual Status read(char* buffer, size_t capacity, size_t& got) = 0;
};

// Reads one request as its bytes arrive: `feed` what the sender gave until `done`. The request
// line, the method and the path play no part. A request that carries an Origin header, or a
// Host other than this endpoint's own ("127.0.0.1:<port>" or "localhost:<port>"), comes from a
// web page and is refused: hook posters send neither.
class HookRequestParser {
public:
    explicit HookRequestParser(uint16_t own_port);

    // Takes the next bytes; those after the body are never looked at (one request per
    // connection).
    void feed(std::string_view bytes);
    // The sender ended, failed or timed out before the request was complete.
    void abandon();

    bool done() const { return phase_ == Phase::done; }
    bool in_headers() const { return phase_ == Phase::headers; }
    // Once done: the value to emit, or nothing.
    std::optional<Json> take() { return std::move(value_); }

private:
    enum class Phase { headers, body, done };
    void header_line();
    void finish(std::optional<Json> value = std::nullopt);

    std::string own_port_;  // ":<port>"
    Phase phase_ = Phase::headers;
    std::string line_;
    size_t header_bytes_ = 0;
    uint64_t length_ = 0;
    bool foreign_ = false;
    std::string body_;
    std::optional<Json> value_;
};

// Reads one request from `source` through HookRequestParser and returns the value to emit.
std::optional<Json> read_hook_request(ByteSource& source, uint16_t own_port);

struct HookServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = HOOK_PORT;
    std::chrono::milliseconds read_timeout{2000};    // longest wait for a sender's next bytes
    std::chrono::milliseconds header_limit{2000};    // for the whole header block: posters send it at once
    std::chrono::milliseconds request_limit{10000};  // for the whole request, so a slow sender cannot hold a place
    // Connections open at once. A new connection past it takes the place of the one that has
    // spent longest on its headers; when every place is reading a body, it waits to be accepted.
    size_t max_connections = 256;
    // Takes one connection off the listening socket, as accept(2) does (tests inject failures
    // here); empty means accept4.
    std::function<int(int listen_fd)> accept;
};

// One thread serves every connection: a poll loop in which each connection has its own
// deadline, so idle or slow senders cannot keep another poster waiting.
class HookServer {
public:
    HookServer(HookServerOptions options, EmitFn emit, std::atomic<bool>& seen = common::HOOK_SEEN);
    ~HookServer();
    HookServer(const HookServer&) = delete;
    HookServer& operator=(const HookServer&) = delete;

    // Creates the socket, binds and listens; the error is the system's text.
    Status bind();
    // The bound port (useful when the options asked for port 0).
    uint16_t port() const { return bound_port_; }
    // Serves until `stop`.
    void serve();
    // Ends `serve` (tests; the product's listener runs until the process ends).
    void stop();

    struct Connection;

private:
    void accept_ready(std::chrono::steady_clock::time_point now);
    void on_request_done(Connection& c, std::chrono::steady_clock::time_point now);

    HookServerOptions options_;
    EmitFn emit_;
    std::atomic<bool>& seen_;
    int listen_fd_ = -1;
    platform::SocketWaker waker_;
    uint16_t bound_port_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<std::unique_ptr<Connection>> connections_;
    std::chrono::milliseconds backoff_{0};
    std::chrono::steady_clock::time_point accept_again_{};
};

// The endpoint's port for a TAVREL_HOOK_PORT value: a decimal number from 0 to 65535, else
// (unset, empty or anything else) the product's own port.
uint16_t hook_port_from(const char* env_value);

// The listener thread's body: binds and serves forever, or writes the one diagnostic line and
// returns when the port cannot be bound. A listener asked for port 0 names the port it got in a
// diagnostic line, so a test can post to it.
void hook_server_loop(HookServerOptions options, EmitFn emit, std::atomic<bool>& seen = common::HOOK_SEEN);

}  // namespace tavrel::limits
