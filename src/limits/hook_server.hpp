#pragma once
// The local endpoint Claude Code's hooks post to: a tiny HTTP/1.1 listener on the IPv4 loopback
// address. Each request's JSON body reaches the page unchanged as "claude-hook", and common::HOOK_SEEN
// tells the limits worker to rescan and refetch sooner.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/ports.hpp"
#include "base/result.hpp"
#include "common/flags.hpp"

namespace tavrel::limits {

inline constexpr uint16_t HOOK_PORT = 47631;
inline constexpr size_t HOOK_BODY_LIMIT = 1'048'576;
inline constexpr size_t HOOK_READ_BUFFER = 8192;
// Bounds on what one request may send before its body; a header block past them is abandoned.
inline constexpr size_t HOOK_MAX_LINE = 8192;
inline constexpr size_t HOOK_MAX_HEADER_BYTES = 65536;
inline constexpr std::string_view HOOK_REPLY = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

// Where a request's bytes come from: a socket, or a script in tests.
class ByteSource {
public:
    enum class Status { ok, eof, failed };  // failed includes a time-out
    virtual ~ByteSource() = default;
    // Reads between 1 and `capacity` bytes.
    virtual Status read(char* buffer, size_t capacity, size_t& got) = 0;
};

// Reads one request and returns the JSON value to emit, or nothing. The request line, the
// method and the path play no part. A request that carries an Origin header, or a Host other
// than this endpoint's own ("127.0.0.1:<port>" or "localhost:<port>"), comes from a web page
// and is refused: hook posters send neither.
std::optional<Json> read_hook_request(ByteSource& source, uint16_t own_port);

struct HookServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = HOOK_PORT;
    std::chrono::milliseconds read_timeout{2000};   // for every single read
    std::chrono::milliseconds request_limit{10000};  // for the whole request, so a slow sender cannot hold a thread
    int max_connections = 32;                        // served at once; more are answered and closed at once
};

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
    // Accepts until `stop`; one short detached thread per connection.
    void serve();
    // Ends `serve` (tests; the product's listener runs until the process ends).
    void stop();

    struct Shared;

private:
    HookServerOptions options_;
    std::shared_ptr<Shared> shared_;
    int listen_fd_ = -1;
    uint16_t bound_port_ = 0;
    std::atomic<bool> stopping_{false};
};

// The listener thread's body: binds and serves forever, or writes the one diagnostic line and
// returns when the port cannot be bound.
void hook_server_loop(HookServerOptions options, EmitFn emit, std::atomic<bool>& seen = common::HOOK_SEEN);

}  // namespace tavrel::limits
