#include "platform/sockets.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

#include "platform/os_error.hpp"

namespace tavrel::platform {
namespace {

// Winsock is started once for the process and left running until it ends.
bool started() {
    static const bool ok = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

SOCKET sock(Socket s) { return static_cast<SOCKET>(static_cast<intptr_t>(s)); }
Socket ours(SOCKET s) { return s == INVALID_SOCKET ? no_socket : static_cast<Socket>(s); }

bool non_blocking(SOCKET s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// A socket of our own: not handed to programs we start, non-blocking.
SOCKET new_socket(int type, int protocol) {
    if (!started()) return INVALID_SOCKET;
    SOCKET s = ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s != INVALID_SOCKET && !non_blocking(s)) {
        const int code = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(code);
        return INVALID_SOCKET;
    }
    return s;
}

Error failed_closing(SOCKET s) {
    const int code = ::WSAGetLastError();
    ::closesocket(s);
    return os_error(code);
}

}  // namespace

int last_socket_error() { return ::WSAGetLastError(); }
bool would_block(int code) { return code == WSAEWOULDBLOCK; }
bool interrupted(int code) { return code == WSAEINTR; }
bool connection_gone(int code) { return code == WSAEINTR || code == WSAECONNRESET || code == WSAECONNABORTED; }

Result<Socket> listen_tcp(const std::string& address, uint16_t port, uint16_t& bound_port) {
    SOCKET s = new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return os_error(::WSAGetLastError());
    // Windows lets a restarted listener bind past its old connections in TIME_WAIT by itself;
    // what it needs is the refusal of a second live listener, which is not its default.
    BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        ::closesocket(s);
        return os_error(WSAEINVAL);
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 128) != 0) return failed_closing(s);
    int len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    bound_port = ::ntohs(addr.sin_port);
    return ours(s);
}

Socket accept_connection(Socket listener) {
    SOCKET s = ::accept(sock(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return no_socket;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (!non_blocking(s)) {
        const int code = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(code);
        return no_socket;
    }
    return ours(s);
}

void set_non_blocking(Socket s) { non_blocking(sock(s)); }

// Winsock raises no signal on a send to a closed peer.
long receive_some(Socket s, char* into, size_t n) {
    return ::recv(sock(s), into, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
}
long send_some(Socket s, const char* data, size_t n) {
    return ::send(sock(s), data, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
}
void shutdown_sending(Socket s) { ::shutdown(sock(s), SD_SEND); }
void close_socket(Socket s) { ::closesocket(sock(s)); }

int poll_sockets(PolledSocket* sockets, size_t count, int timeout_ms) {
    // Only the sockets in this poll are handed over: what WSAPoll makes of a negative one
    // differs between its versions.
    std::vector<WSAPOLLFD> fds;
    std::vector<size_t> index;
    for (size_t i = 0; i < count; ++i) {
        sockets[i].seen = 0;
        if (sockets[i].socket == no_socket) continue;
        const short events = static_cast<short>(((sockets[i].events & socket_readable) ? POLLRDNORM : 0) |
                                                ((sockets[i].events & socket_writable) ? POLLWRNORM : 0));
        fds.push_back({sock(sockets[i].socket), events, 0});
        index.push_back(i);
    }
    if (fds.empty()) {
        ::Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
        return 0;
    }
    const int r = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
    if (r <= 0) return r;
    for (size_t k = 0; k < fds.size(); ++k) {
        const short got = fds[k].revents;
        sockets[index[k]].seen = static_cast<short>(((got & POLLRDNORM) ? socket_readable : 0) |
                                                    ((got & POLLWRNORM) ? socket_writable : 0) |
                                                    ((got & (POLLHUP | POLLERR | POLLNVAL)) ? socket_ended : 0));
    }
    return r;
}

// A loopback datagram socket sent to itself: WSAPoll watches sockets only.
SocketWaker::~SocketWaker() {
    if (read_ != no_socket) ::closesocket(sock(read_));
}

Status SocketWaker::open() {
    SOCKET s = new_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return os_error(::WSAGetLastError());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return failed_closing(s);
    read_ = write_ = ours(s);
    return {};
}

void SocketWaker::wake() {
    if (write_ != no_socket) ::send(sock(write_), "w", 1, 0);
}

void SocketWaker::drain() {
    char sink[64];
    while (::recv(sock(read_), sink, sizeof sink, 0) > 0) {
    }
}

}  // namespace tavrel::platform
