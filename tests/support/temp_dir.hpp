#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "platform/files.hpp"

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
    ~TempDir() { (void)platform::remove_tree(path_); }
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

// Helpers whose forms differ by system. The Windows forms are in system_win.cpp, so the
// system's headers (whose macros take ordinary names such as `near`) stay out of the tests
// that include this one.

// Puts something that is no regular file under `file`'s name: a FIFO, whose open would block,
// where the system has them; on Windows a folder.
bool make_non_regular(const std::filesystem::path& file);
// Puts a link to a device (one that never ends when read) under `file`'s name.
bool make_device_link(const std::filesystem::path& file);
// Puts a link to `target` under `link`'s name; `folder` says that it leads to a folder (a
// Windows link must know, and std::filesystem makes none there).
bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, bool folder = false);
// Whether this system lets the tests make links (Wine's link call does nothing, and says it
// did).
bool can_make_links();
// Puts a pipe under `file`'s name, there for as long as the result lives (empty on failure): a
// FIFO, whose open would block; on Windows, whose pipes live in a namespace of their own, a
// link to a fresh named pipe that waits for a client.
std::shared_ptr<void> make_pipe(const std::filesystem::path& file);
// Sets the file's modification time to the millisecond (std::filesystem's setter keeps only
// whole seconds on Windows).
void set_mtime_ms(const std::filesystem::path& path, int64_t ms);

#ifdef _WIN32
// Windows only: `file` held open, sharing nothing, while the result lives.
std::shared_ptr<void> hold_without_sharing(const std::filesystem::path& file);
// Windows only: the "\\?\" form of `file`, through which a file may take a device's name
// (COM1.jsonl); and whether the plain form of such a name reaches the device here (it does
// under Wine and, in any folder, before Windows 11).
std::filesystem::path extended_path(const std::filesystem::path& file);
bool reaches_device(const std::filesystem::path& file);
#else
inline bool can_make_links() { return true; }

inline bool make_non_regular(const std::filesystem::path& file) { return ::mkfifo(file.c_str(), 0600) == 0; }

inline bool make_device_link(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_symlink("/dev/zero", file, ec);
    return !ec;
}

inline bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
    std::error_code ec;
    if (folder)
        std::filesystem::create_directory_symlink(target, link, ec);
    else
        std::filesystem::create_symlink(target, link, ec);
    return !ec;
}

inline std::shared_ptr<void> make_pipe(const std::filesystem::path& file) {
    if (!make_non_regular(file)) return nullptr;
    return std::make_shared<bool>(true);
}

inline void set_mtime_ms(const std::filesystem::path& path, int64_t ms) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}
#endif

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tavrel::test
