#include "platform/spawn.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include "platform/executable_file.hpp"
#include "platform/os_error.hpp"

namespace tavrel::platform {

Status start_deferred_removal(const std::filesystem::path& folder, std::chrono::seconds delay,
                              const std::vector<std::filesystem::path>& then_if_empty) {
    const auto plain_absolute = [](const std::filesystem::path& path) {
        if (!path.is_absolute() || path.relative_path().empty()) return false;
        for (const auto& part : path.relative_path())
            if (part == "." || part == ".." || part.empty()) return false;
        return true;
    };
    if (!plain_absolute(folder)) return os_error(EINVAL);
    for (const auto& dir : then_if_empty)
        if (!plain_absolute(dir)) return os_error(EINVAL);
    // The script is fixed text; the delay, the folder and the folders to remove when empty
    // arrive as arguments, which the shell expands as single words and never parses. It runs
    // outside the folder it removes; rmdir leaves any folder that is not empty.
    std::vector<std::string> args = {
        "-c", "sleep \"$1\"; rm -rf -- \"$2\"; shift 2; for d in \"$@\"; do rmdir -- \"$d\" 2>/dev/null; done; exit 0",
        "tavrel-rmdir", std::to_string(delay.count()), folder.string()};
    for (const auto& dir : then_if_empty) args.push_back(dir.string());
    return start_detached("/bin/sh", args, "/");
}

}  // namespace tavrel::platform
