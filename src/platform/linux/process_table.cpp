#include "platform/process_table.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tavrel::platform {
namespace {

constexpr std::string_view kRootVariable = "TAVREL_PLATFORM_ROOT";

// A process's environment and arguments together are bounded by the exec limit, a few
// megabytes even with a large stack limit.
constexpr uint64_t proc_file_max_bytes = 16 << 20;

std::optional<std::string> read_proc(int32_t pid, const char* name) {
    auto text = read_regular_file("/proc/" + std::to_string(pid) + "/" + name, proc_file_max_bytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The main thread's name: the executable's base name at exec time, cut to 15 bytes.
std::optional<std::string> image_name(int32_t pid) {
    auto comm = read_proc(pid, "comm");
    if (!comm) return std::nullopt;
    return proc_comm_name(*comm);
}

std::optional<uid_t> real_uid(int32_t pid) {
    auto status = read_proc(pid, "status");
    if (!status) return std::nullopt;
    auto uid = proc_status_real_uid(*status);
    if (!uid) return std::nullopt;
    return static_cast<uid_t>(*uid);
}

// The value of the platform root variable in the process's starting environment; an empty
// text when it is not set. Nothing when the environment cannot be read.
std::optional<std::string> platform_root_of(int32_t pid) {
    auto environ_text = read_proc(pid, "environ");
    if (!environ_text) return std::nullopt;
    return proc_environ_value(*environ_text, kRootVariable).value_or(std::string());
}

std::string own_platform_root() {
    const char* value = std::getenv(std::string(kRootVariable).c_str());
    return value ? std::string(value) : std::string();
}

// Whether the process is one this table speaks for: this user's, under this platform root.
bool in_scope(int32_t pid) {
    auto uid = real_uid(pid);
    if (!uid || *uid != ::getuid()) return false;
    auto root = platform_root_of(pid);
    return root && *root == own_platform_root();
}

class PidfdHandle final : public ProcessHandle {
public:
    explicit PidfdHandle(int fd) : fd_(fd) {}
    ~PidfdHandle() override { ::close(fd_); }

    // A killed process has no exit code of its choosing; the signal is the nearest thing to
    // ending it on the spot.
    Status terminate(uint32_t) override {
        if (::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) != 0) return os_error(errno);
        return {};
    }

    bool wait(std::chrono::milliseconds timeout) override {
        pollfd p{fd_, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
            if (ready < 0 && errno == EINTR) continue;
            return ready > 0;
        }
    }

private:
    int fd_;
};

class ProcTable final : public ProcessTable {
public:
    int32_t self_pid() const override { return static_cast<int32_t>(::getpid()); }

    std::optional<std::vector<ProcessEntry>> snapshot() override {
        DIR* dir = ::opendir("/proc");
        if (dir == nullptr) return std::nullopt;
        std::vector<ProcessEntry> entries;
        while (dirent* d = ::readdir(dir)) {
            std::string_view name(d->d_name);
            int32_t pid = 0;
            auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
            if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
            auto image = image_name(pid);
            if (image && in_scope(pid)) entries.push_back({pid, std::move(*image)});
        }
        ::closedir(dir);
        return entries;
    }

    Result<std::unique_ptr<ProcessHandle>> open(const ProcessEntry& entry) override {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, entry.pid, 0));
        if (fd < 0) return os_error(errno);
        auto handle = std::make_unique<PidfdHandle>(fd);
        // The id may have been reused between the snapshot and the open, and the descriptor
        // then names the newcomer: look at the process again now that it is held. Had the
        // held process ended meanwhile, its id could have passed on once more before that
        // look, so it only counts while the process is still there afterwards. Signals go
        // through the descriptor and never reach a later process under the same id.
        auto image = image_name(entry.pid);
        if (!image || *image != entry.image_name || !in_scope(entry.pid) ||
            handle->wait(std::chrono::milliseconds(0)))
            return os_error(ESRCH);
        return std::unique_ptr<ProcessHandle>(std::move(handle));
    }
};

}  // namespace

std::string proc_comm_name(std::string_view comm) {
    if (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
    return std::string(comm);
}

std::optional<uint32_t> proc_status_real_uid(std::string_view status) {
    constexpr std::string_view kLabel = "Uid:";
    size_t at = 0;
    if (!status.starts_with(kLabel)) {
        at = status.find("\nUid:");
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    std::string_view rest = status.substr(at + kLabel.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    uint32_t uid = 0;
    auto [next, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
    if (ec != std::errc() || next == rest.data()) return std::nullopt;
    return uid;
}

std::optional<std::string> proc_environ_value(std::string_view environ, std::string_view name) {
    while (!environ.empty()) {
        const auto end = environ.find('\0');
        const std::string_view entry = environ.substr(0, end);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        if (end == std::string_view::npos) break;
        environ.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::shared_ptr<ProcessTable> system_process_table() { return std::make_shared<ProcTable>(); }

}  // namespace tavrel::platform
