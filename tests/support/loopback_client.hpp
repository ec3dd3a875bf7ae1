#pragma once
// A loopback TCP client for the tests of our listeners: connect, send, and read what comes
// back until the peer closes. Its socket blocks; it is a platform::Socket, so the sockets
// layer's calls serve it.

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sockets.hpp"

namespace tavrel::test {

#ifdef _WIN32
// In system_win.cpp, which keeps Winsock's headers out of the tests.
platform::Socket connect_loopback(uint16_t port);
void fail_with_too_many_files();
#else
inline platform::Socket connect_loopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return platform::no_socket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        platform::close_socket(fd);
        return platform::no_socket;
    }
    return fd;
}

// Makes the next platform::last_socket_error() read "too many open files", as a failed accept
// leaves it when descriptors run out.
inline void fail_with_too_many_files() { errno = EMFILE; }
#endif

inline void send_all(platform::Socket fd, std::string_view data) {
    while (!data.empty()) {
        long n = platform::send_some(fd, data.data(), data.size());
        if (n <= 0) return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

inline std::string read_to_end(platform::Socket fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        long n = platform::receive_some(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Whether the peer has sent something (or closed) within `timeout_ms`.
inline bool readable_within(platform::Socket fd, int timeout_ms) {
    platform::PolledSocket p{fd, platform::socket_readable};
    return platform::poll_sockets(&p, 1, timeout_ms) > 0;
}

inline std::string exchange(uint16_t port, std::string_view request) {
    platform::Socket fd = connect_loopback(port);
    if (fd == platform::no_socket) return "<no connection>";
    send_all(fd, request);
    std::string reply = read_to_end(fd);
    platform::close_socket(fd);
    return reply;
}

}  // namespace tavrel::test
