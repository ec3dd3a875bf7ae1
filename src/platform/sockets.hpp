#pragma once
// The few stream-socket calls a loopback listener needs, the same on every system: sockets are
// non-blocking, a send to a peer that has gone never raises a signal, and failures are the
// system's codes (errno; on Windows the Winsock code), which the helpers below tell apart.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace tavrel::platform {

// A socket. Windows gives handles that fit in 32 bits, so one type serves both.
using Socket = int;
inline constexpr Socket no_socket = -1;

// What a poll watches for and saw.
enum : short { socket_readable = 1, socket_writable = 2, socket_ended = 4 };
struct PolledSocket {
    Socket socket;  // no_socket: left out of this poll
    short events;
    short seen = 0;
};

// The code of the last failed socket call on this thread.
int last_socket_error();
bool would_block(int code);
bool interrupted(int code);
// The pending connection went away before it was accepted: the next one can be tried at once.
bool connection_gone(int code);

// A TCP listener on `address` (IPv4 text) and `port` (0: one the system picks), non-blocking;
// `bound_port` gets the port it holds. A second live listener on the same port is refused.
Result<Socket> listen_tcp(const std::string& address, uint16_t port, uint16_t& bound_port);
// The next pending connection, non-blocking; no_socket when there is none or it failed
// (last_socket_error says which).
Socket accept_connection(Socket listener);
// Makes reads and sends on `s` return at once (a connection taken off the listener by other
// means than accept_connection).
void set_non_blocking(Socket s);
// Bytes read or sent, 0 at the end of the stream (reads), -1 on failure.
long receive_some(Socket s, char* into, size_t n);
long send_some(Socket s, const char* data, size_t n);
void shutdown_sending(Socket s);
void close_socket(Socket s);

// Waits up to `timeout_ms` (-1: without end) for one of `sockets`; the count of those with
// something seen, 0 on time-out, -1 on failure.
int poll_sockets(PolledSocket* sockets, size_t count, int timeout_ms);

// Wakes a poll from another thread: its socket() is polled for reading beside the others.
class SocketWaker {
public:
    SocketWaker() = default;
    ~SocketWaker();
    SocketWaker(const SocketWaker&) = delete;
    SocketWaker& operator=(const SocketWaker&) = delete;

    Status open();
    Socket socket() const { return read_; }
    // Makes the socket readable; safe from any thread, and again before it was drained.
    void wake();
    // Takes what wake() made readable.
    void drain();

private:
    Socket read_ = no_socket;
    Socket write_ = no_socket;
};

}  // namespace tavrel::platform
