/*
 * Turns filesystem paths into UTF-8 text, marking a path as resolved when realpath succeeds.
 */
#include "platform/paths.hpp"

#include <climits>
#include <cstdlib>

#include "base/utf.hpp"

namespace tavrel::platform {

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string normalized_path(const std::filesystem::path& path) {
    if (!path.empty()) {
        // realpath allocates the result itself, so it must be freed; a missing path falls back to
        // the plain text.
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            std::string text(RESOLVED_PATH_MARKER);
            text += lossy_utf8(resolved);
            std::free(resolved);
            return text;
        }
    }
    return path_text(path);
}

}  // namespace tavrel::platform
