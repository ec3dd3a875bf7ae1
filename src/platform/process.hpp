#pragma once
// The running process as the program sees it: its executable and its arguments as text.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tavrel::platform {

// Full path of the running executable; nothing when the system cannot tell.
std::optional<std::filesystem::path> current_exe();
// The same, with the system's text when it cannot tell.
Result<std::filesystem::path> current_exe_path();

// The argument list, the program path included, each converted lossily to UTF-8.
std::vector<std::string> process_args();

}  // namespace tavrel::platform
