// The Windows forms of the test helpers whose forms differ by system (temp_dir.hpp,
// loopback_client.hpp, test_registry.hpp, thread_stack.hpp, wait_gone.hpp). They live here so the system's headers stay out of
// the tests.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_registry.hpp"
#include "support/thread_stack.hpp"
#include "support/wait_gone.hpp"

namespace tavrel::test {
namespace {

std::shared_ptr<void> holding(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::shared_ptr<void>(h, [](HANDLE x) { ::CloseHandle(x); });
}

}  // namespace

// A folder: the closest thing here to a name that is there but is no file.
bool make_non_regular(const std::filesystem::path& file) { return std::filesystem::create_directory(file); }

bool make_device_link(const std::filesystem::path& file) { return make_link(L"\\\\.\\NUL", file); }

// A link counts as made when it is there: Wine's call answers success and makes nothing.
bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool can_make_links() {
    static const bool can = [] {
        TempDir dir;
        return make_link(dir / "target", dir / "link");
    }();
    return can;
}

std::shared_ptr<void> make_pipe(const std::filesystem::path& file) {
    static int serial = 0;
    const std::wstring name = L"\\\\.\\pipe\\tavrel-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++serial);
    auto pipe = holding(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
    if (!pipe || !make_link(name, file)) return nullptr;
    return pipe;
}

void set_mtime_ms(const std::filesystem::path& path, int64_t ms) {
    auto file = holding(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return;
    // FILETIME counts 100 ns from 1601.
    const uint64_t ticks = static_cast<uint64_t>(ms + 11'644'473'600'000) * 10'000;
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ::SetFileTime(file.get(), nullptr, &time, &time);
}

std::shared_ptr<void> hold_without_sharing(const std::filesystem::path& file) {
    return holding(::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::filesystem::path extended_path(const std::filesystem::path& file) {
    return L"\\\\?\\" + std::filesystem::absolute(file).native();
}

bool reaches_device(const std::filesystem::path& file) {
    wchar_t full[MAX_PATH];
    const DWORD n = ::GetFullPathNameW(file.c_str(), MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH && std::wstring_view(full, n).starts_with(L"\\\\.\\");
}

bool make_volatile_key(const std::string& key) {
    HKEY made = nullptr;
    DWORD disposition = 0;
    const std::wstring name = std::filesystem::path(key).native();
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          &made, &disposition) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(made);
    return disposition == REG_CREATED_NEW_KEY;
}

platform::Socket connect_loopback(uint16_t port) {
    // Winsock counts its starts; the tests never need it stopped.
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return platform::no_socket;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return platform::no_socket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(port);
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        return platform::no_socket;
    }
    return static_cast<platform::Socket>(s);
}

// The reservation is one allocation: its regions from the base up, until another begins.
std::size_t current_thread_stack_size() {
    MEMORY_BASIC_INFORMATION region{};
    const int here = 0;
    if (!::VirtualQuery(&here, &region, sizeof region)) return 0;
    const auto base = static_cast<const char*>(region.AllocationBase);
    const char* at = base;
    while (::VirtualQuery(at, &region, sizeof region) && region.AllocationBase == base) at += region.RegionSize;
    return static_cast<std::size_t>(at - base);
}

bool wait_until_gone(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Watched before the first look, so a removal between the two is never missed.
    HANDLE change = ::FindFirstChangeNotificationW(path.parent_path().c_str(), FALSE,
                                                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
    if (change == INVALID_HANDLE_VALUE) return false;
    bool gone = false;
    while (!(gone = !std::filesystem::exists(std::filesystem::symlink_status(path)))) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (::WaitForSingleObject(change, static_cast<DWORD>(left.count())) == WAIT_OBJECT_0)
            ::FindNextChangeNotification(change);
    }
    ::FindCloseChangeNotification(change);
    return gone;
}

// Winsock keeps its own error code.
void fail_with_too_many_files() { ::WSASetLastError(WSAEMFILE); }

}  // namespace tavrel::test
