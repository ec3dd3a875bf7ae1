#include "platform/os_error.hpp"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/win/wide.hpp"

namespace tavrel::platform {

// Codes here are the system's (GetLastError); the message is the system's text for it.
std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (n > 0 && buffer) {
        message = win::narrow(std::wstring_view(buffer, n));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
    }
    if (buffer) ::LocalFree(buffer);
    if (message.empty()) message = "Unknown error";
    return message + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

std::string os_error_text(const std::error_code& ec) {
    // The C library's codes (std::errc) carry their own texts; the system's go through the above.
    if (ec.category() == std::generic_category())
        return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")";
    return os_error_text(ec.value());
}

}  // namespace tavrel::platform
