/*
 * Linux versions of the platform's socket calls. They cover a non-blocking, close-on-exec IPv4 TCP
 * listener and accepted sockets, thin send and receive wrappers, and a poll wrapper that maps the
 * portable readable and writable flags to POSIX and back. An eventfd-based waker lets another
 * thread interrupt a poll that includes its descriptor.
 */
#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/os_error.hpp"

namespace tavrel::platform {

int last_socket_error() { return errno; }
bool would_block(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
bool interrupted(int code) { return code == EINTR; }
// EINTR counts here too, so this overlaps with interrupted().
bool connection_gone(int code) { return code == EINTR || code == ECONNABORTED || code == EPROTO; }

// Port 0 lets the kernel choose, and bound_port reports the result from getsockname.
Result<Socket> listen_tcp(const std::string& address, uint16_t port, uint16_t& bound_port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return os_error(errno);
    // Served connections are closed by us and sit in TIME_WAIT; without this a quick restart
    // could not bind. A second live listener is still refused.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        return os_error(EINVAL);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        int code = errno;
        ::close(fd);
        return os_error(code);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound_port = ntohs(addr.sin_port);
    return fd;
}

Socket accept_connection(Socket listener) {
    // Returns -1 on failure, with the reason left in errno for last_socket_error.
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

void set_non_blocking(Socket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }

long receive_some(Socket s, char* into, size_t n) { return ::recv(s, into, n, 0); }
// MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
long send_some(Socket s, const char* data, size_t n) { return ::send(s, data, n, MSG_NOSIGNAL); }
void shutdown_sending(Socket s) { ::shutdown(s, SHUT_WR); }
void close_socket(Socket s) { ::close(s); }

int poll_sockets(PolledSocket* sockets, size_t count, int timeout_ms) {
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i)
        fds[i] = {sockets[i].socket, static_cast<short>(((sockets[i].events & socket_readable) ? POLLIN : 0) |
                                                        ((sockets[i].events & socket_writable) ? POLLOUT : 0)),
                  0};
    // Each seen field is set even on timeout or error, which leaves it zero. Hangup, error and
    // invalid descriptor all map to socket_ended.
    const int r = ::poll(fds.data(), fds.size(), timeout_ms);
    for (size_t i = 0; i < count; ++i) {
        const short got = fds[i].revents;
        sockets[i].seen = static_cast<short>(((got & POLLIN) ? socket_readable : 0) |
                                             ((got & POLLOUT) ? socket_writable : 0) |
                                             ((got & (POLLHUP | POLLERR | POLLNVAL)) ? socket_ended : 0));
    }
    return r;
}

// One eventfd serves as both ends.
SocketWaker::~SocketWaker() {
    // One close covers both ends, since write_ holds the same descriptor.
    if (read_ >= 0) ::close(read_);
}

Status SocketWaker::open() {
    read_ = write_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (read_ < 0) return os_error(errno);
    return {};
}

void SocketWaker::wake() {
    if (write_ < 0) return;
    uint64_t one = 1;
    // The counter adds up, so the write can fail only when it would overflow. A failure is ignored
    // because the count already pending still wakes poll.
    [[maybe_unused]] auto written = ::write(write_, &one, sizeof one);
}

void SocketWaker::drain() {
    uint64_t count;
    // On an eventfd without semaphore mode, one read returns the whole count and resets it. The
    // loop ends when the next read fails with EAGAIN.
    while (::read(read_, &count, sizeof count) > 0) {
    }
}

}  // namespace tavrel::platform
