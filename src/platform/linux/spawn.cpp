#include "platform/spawn.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include "platform/executable_file.hpp"
#include "platform/os_error.hpp"

namespace tavrel::platform {

Status start_deferred_removal(const std::filesystem::path& folder, std::chrono::seconds delay) {
    if (!folder.is_absolute() || folder.relative_path().empty()) return os_error(EINVAL);
    for (const auto& part : folder.relative_path())
        if (part == "." || part == ".." || part.empty()) return os_error(EINVAL);
    // The script is fixed text; the delay and the folder arrive as $1 and $2, which the shell
    // expands as single words and never parses. It runs outside the folder it removes.
    return start_detached("/bin/sh",
                          {"-c", "sleep \"$1\"; rm -rf -- \"$2\"", "tavrel-rmdir",
                           std::to_string(delay.count()), folder.string()},
                          "/");
}

}  // namespace tavrel::platform
