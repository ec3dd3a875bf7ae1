#include "platform/paths.hpp"

#include <windows.h>

#include "platform/win/wide.hpp"

namespace tavrel::platform {

std::string path_text(const std::filesystem::path& path) { return win::narrow(path.native()); }

std::string normalized_path(const std::filesystem::path& path) {
    if (!path.empty()) {
        // Opened for no access at all, folders included: only to ask for its final name.
        win::Handle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (file) {
            std::wstring buffer(MAX_PATH, L'\0');
            for (;;) {
                const DWORD n = ::GetFinalPathNameByHandleW(file.get(), buffer.data(),
                                                            static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
                if (n == 0) break;
                if (n < buffer.size()) {
                    buffer.resize(n);
                    std::string text = win::narrow(buffer);
                    // The system's own form already opens with the marker.
                    if (!text.starts_with(RESOLVED_PATH_MARKER)) text.insert(0, RESOLVED_PATH_MARKER);
                    return text;
                }
                buffer.resize(n);
            }
        }
    }
    return path_text(path);
}

}  // namespace tavrel::platform
