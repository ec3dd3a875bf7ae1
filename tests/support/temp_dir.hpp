#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace tavrel::test {

class TempDir {
public:
    TempDir() {
#ifdef _WIN32
        // A marked seam: Windows has no mkdtemp; a fresh random name is taken until one is new.
        std::random_device random;
        for (int attempt = 0; path_.empty(); ++attempt) {
            if (attempt == 100) std::abort();
            auto candidate = std::filesystem::temp_directory_path() / ("tavrel-test-" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
#endif
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Puts something that is no regular file under `file`'s name: a FIFO, whose open would block,
// where the system has them; on Windows (a marked seam) a folder.
inline bool make_non_regular(const std::filesystem::path& file) {
#ifdef _WIN32
    return std::filesystem::create_directory(file);
#else
    return ::mkfifo(file.c_str(), 0600) == 0;
#endif
}

// Puts a link to a device (one that never ends when read) under `file`'s name.
inline bool make_device_link(const std::filesystem::path& file) {
#ifdef _WIN32
    return ::CreateSymbolicLinkW(file.c_str(), L"\\\\.\\NUL", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
#else
    std::error_code ec;
    std::filesystem::create_symlink("/dev/zero", file, ec);
    return !ec;
#endif
}

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tavrel::test
