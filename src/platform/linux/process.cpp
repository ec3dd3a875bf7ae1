/*
 * Reports this process's executable path and arguments by reading its /proc/self entries.
 */
#include "platform/process.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/utf.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tavrel::platform {

// Keeps only the path, dropping the error.
std::optional<std::filesystem::path> current_exe() {
    auto exe = current_exe_path();
    if (!exe) return std::nullopt;
    return *exe;
}

Result<std::filesystem::path> current_exe_path() {
    std::string buffer(4096, '\0');
    // readlink truncates silently and adds no NUL, so a result that fills the buffer may be cut;
    // 4096 bytes filled retries with 8192.
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return os_error(errno);
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> process_args() {
    // The arguments are bounded by the exec limit, a few megabytes even with a large stack.
    constexpr uint64_t cmdline_max_bytes = 16 << 20;
    // An unreadable file gives no arguments.
    const std::string raw = read_regular_file("/proc/self/cmdline", cmdline_max_bytes).value_or(std::string());
    std::vector<std::string> args;
    size_t start = 0;
    // Each argument ends in a NUL; a last one without it runs to the end.
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(lossy_utf8(std::string_view(raw).substr(start, end - start)));
        start = end + 1;
    }
    return args;
}

}  // namespace tavrel::platform
