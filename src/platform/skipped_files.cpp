// The once-only notice for refused files, shared by every system's file reading.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/log.hpp"
#include "platform/files.hpp"

namespace tavrel::platform {
namespace {

// Far more refused files than any real profile holds; past it, further ones go unnamed
// rather than let the list grow with whatever a folder is filled with.
constexpr std::size_t max_named_files = 4096;

struct Named {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> why;  // path -> reason it was named for
};

Named& named() {
    static Named n;
    return n;
}

// The path's UTF-8 form, the same on every system (a Windows path is UTF-16 underneath).
std::string utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

void report_skipped_file(const std::filesystem::path& path, std::string_view why) {
    auto& n = named();
    const std::string key = utf8(path);
    {
        std::lock_guard lock(n.mutex);
        auto it = n.why.find(key);
        if (it != n.why.end()) {
            if (it->second == why) return;
            it->second = std::string(why);
        } else {
            if (n.why.size() >= max_named_files) return;
            n.why.emplace(key, std::string(why));
        }
    }
    diag("skipped " + key + ": " + std::string(why));
}

void forget_skipped_file(const std::filesystem::path& path) {
    auto& n = named();
    std::lock_guard lock(n.mutex);
    if (!n.why.empty()) n.why.erase(utf8(path));
}

}  // namespace tavrel::platform
