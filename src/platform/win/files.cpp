#include "platform/files.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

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

std::string too_large_text(uint64_t max_bytes) { return "larger than " + std::to_string(max_bytes) + " bytes"; }

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// True when the system reads the path as a device rather than a file: a reserved name (CON,
// NUL, COM1, ... in any folder) or the device namespace (\\.\, a pipe among them). Its full
// form says which.
bool names_device(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    const auto in_device_space = [](std::wstring_view p) {
        return p.starts_with(L"\\\\.\\") || p.starts_with(L"//./") || p.starts_with(L"\\\\?\\GLOBALROOT");
    };
    if (in_device_space(text)) return true;
    wchar_t full[MAX_PATH];
    const DWORD n = ::GetFullPathNameW(text.c_str(), MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH && in_device_space(std::wstring_view(full, n));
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

// The handle is held as a C library descriptor (which closes it), so the class is the same on
// every system; reads and seeks go to the handle itself.
RegularFile::~RegularFile() {
    if (fd_ >= 0) ::_close(fd_);
}

Result<size_t> RegularFile::read(char* into, size_t n) {
    // Without a size, one byte past the limit tells a file over it.
    const uint64_t end = size_ > 0 ? size_ : max_bytes_ + (max_bytes_ < UINT64_MAX);
    n = static_cast<size_t>(std::min<uint64_t>({n, end - std::min(end, position_), 1u << 30}));
    DWORD got = 0;
    if (n > 0) {
        if (!::ReadFile(handle_of(fd_), into, static_cast<DWORD>(n), &got, nullptr)) return error(last_os_error_text());
        position_ += got;
    }
    if (over_limit()) {
        std::string why = too_large_text(max_bytes_);
        report_skipped_file(path_, why);
        return error(std::move(why));
    }
    if (got == 0 && !ended_) {
        ended_ = true;
        forget_skipped_file(path_);
    }
    return static_cast<size_t>(got);
}

Status RegularFile::seek(uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return os_error(ERROR_NEGATIVE_SEEK);
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handle_of(fd_), to, nullptr, FILE_BEGIN)) return error(last_os_error_text());
    position_ = offset;
    return {};
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path, uint64_t max_bytes, int* err) {
    int ignored;
    int& e = err ? *err : ignored;
    e = 0;
    // The diagnostic line says why in words; the caller gets the system's form of the error,
    // as for any other failed open, and `err` the C library's code callers tell apart.
    const auto refuse = [&](int code, DWORD system_code, std::string why) -> Error {
        e = code;
        report_skipped_file(path, why);
        return os_error(static_cast<int>(system_code));
    };
    const auto failed = [&](DWORD code) -> Error {
        e = errno_of(code);
        return os_error(static_cast<int>(code));
    };
    // Looked at before the open, so a device is never opened (opening some has effects): a
    // name the system reads as a device (CON, COM1, a pipe) and a folder are refused here. The
    // opened handle is looked at again, since that is what is read whatever the path leads to
    // by now.
    if (names_device(path)) return refuse(not_regular_error, ERROR_BAD_FILE_TYPE, "not a regular file");
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) return failed(::GetLastError());
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return refuse(EISDIR, ERROR_DIRECTORY, "not a regular file");
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return refuse(not_regular_error, ERROR_BAD_FILE_TYPE, "not a regular file");
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return failed(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return refuse(not_regular_error, ERROR_BAD_FILE_TYPE, "not a regular file");
    if (!::GetFileInformationByHandle(file.get(), &info)) return failed(::GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return refuse(EISDIR, ERROR_DIRECTORY, "not a regular file");
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_bytes) return refuse(too_large_error, ERROR_FILE_TOO_LARGE, too_large_text(max_bytes));
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0) return failed(ERROR_TOO_MANY_OPEN_FILES);
    file.release();
    return RegularFile(path, fd, size, max_bytes);
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    // A device is named, never opened; it has no stamp that says its bytes are the same.
    if (names_device(path)) return FileStamp{};
    // Opened for its attributes only (a folder too), following a link to what it leads to.
    win::Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    const uint64_t ticks =
        (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    // 100 ns steps since 1601; the stamp counts nanoseconds since 1970.
    constexpr int64_t ticks_1601_to_1970 = 116444736000000000;
    return FileStamp{info.dwVolumeSerialNumber,
                     (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                     (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                     (static_cast<int64_t>(ticks) - ticks_1601_to_1970) * 100,
                     !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && ::GetFileType(file.get()) == FILE_TYPE_DISK};
}

Status create_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return os_error(ec);
    return {};
}

// Through the "\\?\" form, which names files as they are: by its plain form the C++ library's
// removal sees a name such as COM1.jsonl as the device, finds nothing there to remove and, the
// entry still listed, goes round for ever.
Status remove_tree(const std::filesystem::path& dir) {
    std::error_code ec;
    std::wstring full = std::filesystem::absolute(dir, ec).native();
    if (ec) return os_error(ec);
    if (!full.starts_with(L"\\\\?\\") && !full.starts_with(L"\\\\.\\"))
        full = full.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
    std::filesystem::remove_all(full, ec);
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
