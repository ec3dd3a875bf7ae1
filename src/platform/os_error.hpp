#pragma once
// The text of a failed system call as it reaches the page: the system's message for the code,
// then " (os error N)".

#include <string>
#include <system_error>

#include "base/result.hpp"

namespace tavrel::platform {

std::string os_error_text(int code);
// From errno as it stands now.
std::string last_os_error_text();
// From a std::filesystem / std::system_error code (generic and system codes are errno values).
std::string os_error_text(const std::error_code& ec);

inline Error os_error(int code) { return error(os_error_text(code)); }
inline Error os_error(const std::error_code& ec) { return error(os_error_text(ec)); }

}  // namespace tavrel::platform
