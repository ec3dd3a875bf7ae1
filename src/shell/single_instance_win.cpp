// One running copy per user, the Windows way: a named mutex is the lock, owned by a thread of
// the guard for as long as it lives (the system abandons it with the process, so a crash leaves
// no stale lock), and a named pipe beside it takes later starts' command lines. As on the other
// platforms, each side talks only to its own user, and the message and the acknowledgement are
// the same.
#include "shell/single_instance.hpp"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/json.hpp"
#include "base/json_parse.hpp"
#include "base/log.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/win/wide.hpp"

namespace tavrel::shell {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using platform::win::Handle;

namespace {

constexpr auto kReadLimit = std::chrono::seconds(2);
constexpr auto kAckLimit = std::chrono::seconds(5);
constexpr auto kRetryStep = std::chrono::milliseconds(50);

// The lock and the pipe are named after the folder, so copies with different folders (tests)
// do not meet.
std::wstring object_suffix(const fs::path& dir, std::string_view identifier) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a of the folder's resolved text
    for (unsigned char c : platform::normalized_path(dir)) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return platform::win::wide(std::string(identifier) + "-" + hex);
}

// One overlapped transfer that gives up at the deadline or when `stop` is set.
bool transfer(HANDLE pipe, bool write, char* data, DWORD size, DWORD& done, SteadyClock::time_point deadline,
              HANDLE stop) {
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED io{};
    io.hEvent = event.get();
    const BOOL started = write ? ::WriteFile(pipe, data, size, nullptr, &io) : ::ReadFile(pipe, data, size, nullptr, &io);
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    HANDLE waits[2] = {event.get(), stop};
    const DWORD woke = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, static_cast<DWORD>(std::max<long long>(left, 0)));
    if (woke != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &io);
        ::GetOverlappedResult(pipe, &io, &done, TRUE);
        return false;
    }
    return ::GetOverlappedResult(pipe, &io, &done, FALSE) != FALSE;
}

std::optional<std::string> read_line(HANDLE pipe, HANDLE stop, SteadyClock::time_point deadline, std::size_t limit) {
    std::string line;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!transfer(pipe, false, buffer, sizeof buffer, n, deadline, stop) || n == 0) return std::nullopt;
        line.append(buffer, n);
        if (auto end = line.find('\n'); end != std::string::npos) {
            if (end > limit) return std::nullopt;
            line.resize(end);
            return line;
        }
        if (line.size() > limit) return std::nullopt;
    }
}

bool send_all(HANDLE pipe, std::string data, SteadyClock::time_point deadline) {
    std::string_view rest(data);
    while (!rest.empty()) {
        DWORD n = 0;
        if (!transfer(pipe, true, const_cast<char*>(rest.data()), static_cast<DWORD>(rest.size()), n, deadline, nullptr) ||
            n == 0)
            return false;
        rest.remove_prefix(n);
    }
    return true;
}

// The user this process runs as (a SID), or nothing when the system does not say.
std::vector<BYTE> process_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    Handle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

// Pipe names are shared by every session of the machine: a later start talks only to a holder
// of its own user, so that its command line reaches no one else.
bool served_by_own_user(HANDLE pipe) {
    ULONG pid = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &pid)) return false;
    Handle server(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!server) return false;
    const std::vector<BYTE> theirs = process_user(server.get());
    return !theirs.empty() && theirs == process_user(::GetCurrentProcess());
}

// The pipe admits the user it runs as and no one else (the system's default lets every
// account open it for reading, which also takes the one instance away from later starts).
Handle make_pipe(const std::wstring& name, bool first) {
    std::vector<BYTE> user = process_user(::GetCurrentProcess());
    if (user.empty()) return Handle();
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(user.size());
    std::vector<BYTE> acl_bytes(acl_size);
    auto* acl = reinterpret_cast<PACL>(acl_bytes.data());
    SECURITY_DESCRIPTOR descriptor;
    if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user.data()) ||
        !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
        return Handle();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    return Handle(::CreateNamedPipeW(name.c_str(),
                                     PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     4096, 4096, 0, &attributes));
}

enum class HandOff { delivered, unreachable };

HandOff hand_over(const std::wstring& pipe_name, const Handover& self) {
    Handle pipe(::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe || !served_by_own_user(pipe.get())) return HandOff::unreachable;
    Json message = {{"args", self.args}, {"cwd", self.cwd}};
    const auto deadline = SteadyClock::now() + kAckLimit;
    if (!send_all(pipe.get(), message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", deadline))
        return HandOff::unreachable;
    auto ack = read_line(pipe.get(), nullptr, deadline, 64);
    return ack && *ack == "ok" ? HandOff::delivered : HandOff::unreachable;
}

// The lock's owner: a thread that takes the mutex and holds it until told to let go, since a
// mutex belongs to the thread that took it.
struct MutexOwner {
    Handle release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Handle taken{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> owns{false};
    DWORD failure = 0;
    std::thread thread;
};

}  // namespace

std::optional<Handover> parse_handover(std::string_view line) {
    auto parsed = parse_json_limited<Json>(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& message = *parsed;
    auto args = message.find("args");
    auto cwd = message.find("cwd");
    if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) return std::nullopt;
    Handover handover;
    for (const auto& arg : *args) {
        if (!arg.is_string()) return std::nullopt;
        handover.args.push_back(arg.get<std::string>());
    }
    handover.cwd = cwd->get<std::string>();
    return handover;
}

// The user's local application data holds nothing shared with other users.
Result<fs::path> runtime_dir(std::string_view identifier) {
    auto local = platform::local_app_data();
    if (!local) return error("the local application data folder is unknown");
    fs::path dir = *local / platform::win::wide(identifier);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return error(platform::path_text(dir) + ": " + platform::os_error_text(ec));
    return dir;
}

// The members keep the system's handles as 32-bit values (HandleToLong), as the system
// guarantees they fit: lock_fd_ is the lock's release event, listen_fd_ the pipe, wake_fd_ the
// event that ends the serving thread.
InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(static_cast<int>(::HandleToLong(::CreateEventW(nullptr, TRUE, FALSE, nullptr)))),
      socket_path_(std::move(socket_path)) {}

InstanceGuard::~InstanceGuard() { release(); }

namespace {
// The owner threads by their release event, so release() can end them.
std::mutex owners_mutex;
std::vector<std::unique_ptr<MutexOwner>> owners;
}  // namespace

Result<InstanceGuard::Acquired> InstanceGuard::acquire(const fs::path& dir, std::string_view identifier,
                                                       const Handover& self, std::chrono::milliseconds patience,
                                                       std::chrono::milliseconds lock_first) {
    const std::wstring suffix = object_suffix(dir, identifier);
    const std::wstring mutex_name = L"Local\\" + suffix;
    const std::wstring pipe_name = L"\\\\.\\pipe\\" + suffix;

    auto owner = std::make_unique<MutexOwner>();
    MutexOwner* o = owner.get();
    const auto lock_deadline = SteadyClock::now() + lock_first;
    const auto deadline = lock_deadline + patience;
    o->thread = std::thread([o, mutex_name, lock_deadline, deadline, self, pipe_name] {
        Handle mutex(::CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
        if (!mutex) {
            o->failure = ::GetLastError();
            ::SetEvent(o->taken.get());
            return;
        }
        for (;;) {
            const DWORD got = ::WaitForSingleObject(mutex.get(), 0);
            if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) break;
            if (SteadyClock::now() >= lock_deadline && hand_over(pipe_name, self) == HandOff::delivered) {
                ::SetEvent(o->taken.get());
                return;
            }
            if (SteadyClock::now() >= deadline) {
                o->failure = ERROR_TIMEOUT;
                ::SetEvent(o->taken.get());
                return;
            }
            std::this_thread::sleep_for(kRetryStep);
        }
        o->owns = true;
        ::SetEvent(o->taken.get());
        ::WaitForSingleObject(o->release.get(), INFINITE);
        ::ReleaseMutex(mutex.get());
    });
    ::WaitForSingleObject(o->taken.get(), INFINITE);
    if (!o->owns) {
        o->thread.join();
        if (o->failure == ERROR_TIMEOUT) return error("the running copy holds the lock but does not answer");
        if (o->failure != 0) return error(platform::os_error_text(static_cast<int>(o->failure)));
        return Acquired{nullptr, true};
    }
    // We hold the lock, so the pipe's first instance is ours; a squatter makes it fail.
    Handle pipe = make_pipe(pipe_name, true);
    if (!pipe) {
        const std::string text = platform::last_os_error_text();
        ::SetEvent(o->release.get());
        o->thread.join();
        return error(text);
    }
    const int release_event = static_cast<int>(::HandleToLong(o->release.get()));
    {
        std::lock_guard lock(owners_mutex);
        owners.push_back(std::move(owner));
    }
    // The guard closes the pipe from here on.
    auto guard = std::unique_ptr<InstanceGuard>(
        new InstanceGuard(release_event, static_cast<int>(::HandleToLong(pipe.release())), fs::path(pipe_name)));
    return Acquired{std::move(guard), false};
}

void InstanceGuard::serve(std::function<void(Handover)> on_handover) {
    if (released_ || thread_.joinable()) return;
    thread_ = std::thread([this, fn = std::move(on_handover)] { accept_loop(fn); });
}

void InstanceGuard::accept_loop(std::function<void(Handover)> on_handover) {
    HANDLE pipe = ::LongToHandle(listen_fd_);
    HANDLE stop = ::LongToHandle(wake_fd_);
    Handle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (;;) {
        OVERLAPPED io{};
        io.hEvent = connected.get();
        ::ResetEvent(connected.get());
        if (!::ConnectNamedPipe(pipe, &io)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_IO_PENDING) {
                HANDLE waits[2] = {connected.get(), stop};
                if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    ::CancelIoEx(pipe, &io);
                    DWORD ignored;
                    ::GetOverlappedResult(pipe, &io, &ignored, TRUE);
                    return;
                }
            } else if (code != ERROR_PIPE_CONNECTED) {
                // A peer that came and went before we listened leaves the pipe closing
                // (ERROR_NO_DATA) until it is disconnected; without that it never listens again.
                ::DisconnectNamedPipe(pipe);
                if (::WaitForSingleObject(stop, static_cast<DWORD>(kRetryStep.count())) == WAIT_OBJECT_0) return;
                continue;
            }
        }
        auto line = read_line(pipe, stop, SteadyClock::now() + kReadLimit, max_message);
        std::optional<Handover> handover = line ? parse_handover(*line) : std::nullopt;
        if (handover) {
            const auto deadline = SteadyClock::now() + kReadLimit;
            send_all(pipe, "ok\n", deadline);
            on_handover(std::move(*handover));
            // Disconnecting throws away what the peer has not read yet, so the answer gets until
            // the peer hangs up, within the read limit; a peer that never reads holds up nobody.
            char rest[256];
            DWORD n = 0;
            while (transfer(pipe, false, rest, sizeof rest, n, deadline, stop) && n > 0) {
            }
        } else {
            diag("single instance: ignored an unreadable hand-over");
        }
        ::DisconnectNamedPipe(pipe);
        if (::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
    }
}

void InstanceGuard::release() {
    if (released_) return;
    released_ = true;
    ::SetEvent(::LongToHandle(wake_fd_));
    if (thread_.joinable()) {
        if (thread_.get_id() != std::this_thread::get_id()) thread_.join();
        else thread_.detach();
    }
    ::CloseHandle(::LongToHandle(listen_fd_));
    ::CloseHandle(::LongToHandle(wake_fd_));
    // The owner thread lets the mutex go and ends.
    HANDLE release_event = ::LongToHandle(lock_fd_);
    std::unique_ptr<MutexOwner> owner;
    {
        std::lock_guard lock(owners_mutex);
        for (auto it = owners.begin(); it != owners.end(); ++it)
            if ((*it)->release.get() == release_event) {
                owner = std::move(*it);
                owners.erase(it);
                break;
            }
    }
    if (owner) {
        ::SetEvent(owner->release.get());
        if (owner->thread.joinable()) owner->thread.join();
    }
}

}  // namespace tavrel::shell
