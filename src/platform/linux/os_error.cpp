#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace tavrel::platform {

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* message = ::strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace tavrel::platform
