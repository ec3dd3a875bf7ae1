#pragma once
// Where the fake Discord client (fake_discord_server.hpp) listens: a Unix stream socket at a
// path, or on Windows the named pipe of that name ("\\.\pipe\discord-ipc-N"), which lives in
// the system (under Wine, in the wineserver) where no socket of the other system can reach.
// One connection at a time; reads give up once `stop` is set, checked every 50 ms.
//
// This header is the fake's one seam between the two systems.

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/local_pipe.hpp"
#ifdef _WIN32
#include "platform/win/hresult.hpp"
#endif

namespace tavrel::test {

// Where a test's fake listens as Discord's pipe `number`, and the opener that finds it there in
// place of `platform::open_local_pipe`: on Linux the socket in the runtime folder `runtime`
// (which the test sets as $XDG_RUNTIME_DIR), found by the real opener; on Windows a pipe whose
// name is this process's own, so a Discord running beside the tests is never spoken to. The
// Windows opener still goes through the real named-pipe client.
//
// `broken_pipe_text()` is what a pipe says once its other end has gone: on Windows the system's
// words for the code, whatever they are in this system's language.
#ifdef _WIN32
inline std::string broken_pipe_text() { return platform::win::hresult_text(HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE)); }
inline std::string fake_discord_pipe_name(std::string_view pipe_name) {
    return std::string(platform::PIPE_NAME_PREFIX) + "tavrel-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::string(pipe_name.substr(platform::PIPE_NAME_PREFIX.size()));
}
inline std::filesystem::path fake_discord_endpoint(const std::filesystem::path&, int number) {
    return fake_discord_pipe_name(std::string(platform::PIPE_NAME_PREFIX) + "discord-ipc-" + std::to_string(number));
}
inline platform::LocalPipeOpener fake_discord_opener() {
    return [](std::string_view pipe_name) -> std::unique_ptr<platform::LocalPipe> {
        if (!pipe_name.starts_with(platform::PIPE_NAME_PREFIX)) return nullptr;
        return platform::open_local_pipe(fake_discord_pipe_name(pipe_name));
    };
}
#else
inline std::string broken_pipe_text() { return "The pipe has been ended. (0x8007006D)"; }
inline std::filesystem::path fake_discord_endpoint(const std::filesystem::path& runtime, int number) {
    return runtime / ("discord-ipc-" + std::to_string(number));
}
inline platform::LocalPipeOpener fake_discord_opener() {
    return [](std::string_view pipe_name) { return platform::open_local_pipe(pipe_name); };
}
#endif

#ifdef _WIN32

class FakeDiscordListener {
public:
    explicit FakeDiscordListener(const std::filesystem::path& pipe_name) : name_(pipe_name.wstring()) {
        read_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        write_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The first instance is made here, so a client finds the pipe as soon as the caller says
        // it listens.
        if (!read_.hEvent || !write_.hEvent || !make_instance()) std::abort();
    }
    ~FakeDiscordListener() {
        if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
        ::CloseHandle(read_.hEvent);
        ::CloseHandle(write_.hEvent);
    }
    FakeDiscordListener(const FakeDiscordListener&) = delete;
    FakeDiscordListener& operator=(const FakeDiscordListener&) = delete;

    // Waits for a client; false once `stop` is set.
    bool accept(const std::atomic<bool>& stop) {
        dropped_ = false;
        while (!stop) {
            if (pipe_ == INVALID_HANDLE_VALUE && !make_instance()) {
                ::Sleep(50);
                continue;
            }
            ::ResetEvent(read_.hEvent);
            if (::ConnectNamedPipe(pipe_, &read_)) return connected();
            const DWORD code = ::GetLastError();
            if (code == ERROR_PIPE_CONNECTED) return connected();
            DWORD ignored = 0;
            if (code == ERROR_IO_PENDING && finish(read_, stop, ignored, true)) return connected();
            if (stop) break;
            // A client that came and went before it was taken, or the pipe removed: this
            // instance is spent.
            close_connection();
        }
        return false;
    }

    bool read_exact(char* data, size_t size, const std::atomic<bool>& stop) {
        while (size > 0) {
            DWORD got = 0;
            ::ResetEvent(read_.hEvent);
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
            if (!::ReadFile(pipe_, data, chunk, nullptr, &read_) && ::GetLastError() != ERROR_IO_PENDING) return false;
            if (!finish(read_, stop, got)) return false;
            data += got;
            size -= got;
        }
        return true;
    }

    // Called under the caller's write lock, also while another thread reads.
    bool write_all(const char* data, size_t size) {
        while (size > 0) {
            DWORD put = 0;
            ::ResetEvent(write_.hEvent);
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
            if (!::WriteFile(pipe_, data, chunk, nullptr, &write_) && ::GetLastError() != ERROR_IO_PENDING) return false;
            if (!::GetOverlappedResult(pipe_, &write_, &put, TRUE) || put == 0) return false;
            data += put;
            size -= put;
        }
        return true;
    }

    // Ends the connection from any thread: the client's next read finds the pipe ended, and the
    // reader here gives up within 50 ms.
    void shutdown() {
        dropped_ = true;
        ::DisconnectNamedPipe(pipe_);
    }

    // After the conversation: this instance goes and a fresh one waits for the next client.
    // Closed, not disconnected, so the client still reads what was sent last (a close frame)
    // before it finds the pipe ended, as when Discord closes.
    void close_connection() {
        ::CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
        listening_ = false;
        make_instance();
    }

    // No instance waits any more, so the next client finds no pipe of this name, as when
    // Discord is not running; a conversation under way goes on. Returns once the waiting
    // instance is closed.
    void remove() {
        removed_ = true;
        while (listening_) ::Sleep(5);
    }

private:
    bool connected() {
        listening_ = false;
        return true;
    }

    bool make_instance() {
        if (removed_) return false;
        pipe_ = ::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, 1 << 16, 1 << 16, 0, nullptr);
        listening_ = pipe_ != INVALID_HANDLE_VALUE;
        return listening_;
    }

    // Waits for the overlapped operation `op`; false when it failed, moved nothing, or was
    // given up for `stop` or a drop (or, while `connecting`, the pipe's removal).
    bool finish(OVERLAPPED& op, const std::atomic<bool>& stop, DWORD& moved, bool connecting = false) {
        while (::WaitForSingleObject(op.hEvent, 50) == WAIT_TIMEOUT) {
            if (stop || dropped_ || (connecting && removed_)) {
                ::CancelIoEx(pipe_, &op);
                ::GetOverlappedResult(pipe_, &op, &moved, TRUE);
                return false;
            }
        }
        return ::GetOverlappedResult(pipe_, &op, &moved, FALSE) && !dropped_;
    }

    std::wstring name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    OVERLAPPED read_{};
    OVERLAPPED write_{};
    std::atomic<bool> dropped_{false};
    std::atomic<bool> removed_{false};
    std::atomic<bool> listening_{false};
};

#else

class FakeDiscordListener {
public:
    explicit FakeDiscordListener(const std::filesystem::path& socket_path) : path_(socket_path) {
        std::filesystem::create_directories(path_.parent_path());
        std::filesystem::remove(path_);
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4) != 0)
            std::abort();
    }
    ~FakeDiscordListener() {
        ::close(listen_fd_);
        remove();
    }
    FakeDiscordListener(const FakeDiscordListener&) = delete;
    FakeDiscordListener& operator=(const FakeDiscordListener&) = delete;

    bool accept(const std::atomic<bool>& stop) {
        while (!stop) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            conn_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn_fd_ >= 0) return true;
        }
        return false;
    }

    bool read_exact(char* data, size_t size, const std::atomic<bool>& stop) {
        while (size > 0) {
            pollfd p{conn_fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, 50);
            if (stop) return false;
            if (ready <= 0) continue;
            ssize_t n = ::recv(conn_fd_, data, size, 0);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    bool write_all(const char* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::send(conn_fd_, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    void shutdown() { ::shutdown(conn_fd_, SHUT_RDWR); }

    void close_connection() {
        ::close(conn_fd_);
        conn_fd_ = -1;
    }

    void remove() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

private:
    std::filesystem::path path_;
    int listen_fd_ = -1;
    int conn_fd_ = -1;
};

#endif

}  // namespace tavrel::test
