#include "platform/files.hpp"

#include <windows.h>

#include <atomic>
#include <cerrno>

#include "platform/executable_file.hpp"
#include "platform/os_error.hpp"
#include "platform/win/wide.hpp"

namespace tavrel::platform {
namespace {

// A temporary name beside `target`, unique to this process and call.
std::filesystem::path temp_beside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    return dir / (L"." + target.filename().native() + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                  std::to_wstring(counter++));
}

// The C library's code for what the callers tell apart.
int errno_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return EACCES;
        default: return EIO;
    }
}

Status write_all(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) return error(last_os_error_text());
        data.remove_prefix(written);
    }
    return {};
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, int& err) {
    err = 0;
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = ::GetLastError();
        err = errno_of(code);
        return os_error(static_cast<int>(code));
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
            const DWORD code = ::GetLastError();
            err = errno_of(code);
            return os_error(static_cast<int>(code));
        }
        if (n == 0) break;
        data.append(buffer, n);
    }
    return data;
}

Result<std::string> read_file(const std::filesystem::path& path) {
    int err;
    return read_file(path, err);
}

Status create_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return os_error(ec);
    return {};
}

// Windows keeps no mode bits: a new file gets its folder's inherited access, which in the
// user's profile is the user's alone.
Status write_file_atomic(const std::filesystem::path& link_or_file, std::string_view data, mode_t) {
    std::filesystem::path path = link_or_file;
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        auto target = std::filesystem::weakly_canonical(path, ec);
        if (ec) return os_error(ec);
        path = target;
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return os_error(ERROR_DIRECTORY);
        if (attributes & FILE_ATTRIBUTE_READONLY) return os_error(ERROR_ACCESS_DENIED);
    }
    const std::filesystem::path temp = temp_beside(path);
    win::Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return error(last_os_error_text());
    auto fail = [&](Status status) {
        file.reset();
        ::DeleteFileW(temp.c_str());
        return status;
    };
    if (auto written = write_all(file.get(), data); !written) return fail(written);
    if (!::FlushFileBuffers(file.get())) return fail(error(last_os_error_text()));
    file.reset();
    if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string text = last_os_error_text();
        ::DeleteFileW(temp.c_str());
        return error(text);
    }
    return {};
}

Status copy_executable(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::filesystem::path temp = temp_beside(to);
    if (!::CopyFileW(from.c_str(), temp.c_str(), TRUE)) return error(last_os_error_text());
    // The copy is written out before it takes the target's name.
    {
        win::Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file || !::FlushFileBuffers(file.get())) {
            const std::string text = last_os_error_text();
            file.reset();
            ::DeleteFileW(temp.c_str());
            return error(text);
        }
    }
    if (!::MoveFileExW(temp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string text = last_os_error_text();
        ::DeleteFileW(temp.c_str());
        return error(text);
    }
    return {};
}

}  // namespace tavrel::platform
