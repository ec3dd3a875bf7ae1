/*
 * Lists, depth first, every file under a folder whose name ends in a given extension, optionally
 * with its modification time in milliseconds and its size. Each folder is opened relative to its
 * parent's descriptor, and its entries are sorted by name before the walk goes on. Folders already
 * visited, by device and inode, are skipped, so link loops end. Folders and entries that can't be
 * opened or read are left out without an error.
 */
#include "platform/file_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

namespace tavrel::platform {
namespace {

FileMeta meta_of(const struct stat& st) {
    // Milliseconds since the epoch: for example, 12 s and 345,678,901 ns give 12345.
    return FileMeta{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000,
                    static_cast<uint64_t>(st.st_size)};
}

bool has_extension(std::string_view name, std::string_view extension) {
    // Uses the last dot, and a dot at the start doesn't count: ".txt" has no extension, and
    // "a.tar.gz" has "gz".
    size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == extension;
}

// Names are looked up relative to their folder's descriptor and paths are built as plain
// strings.
void walk(int parent, const char* name, std::string& dir, std::string_view extension, std::vector<ListedFile>& out,
          bool with_meta, std::set<std::pair<dev_t, ino_t>>& visited) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // A folder reached twice, through a link or a loop, has the same device and inode, so it is
    // walked only once.
    if (::fstat(fd, &st) != 0 || !visited.emplace(st.st_dev, st.st_ino).second) {
        ::close(fd);
        return;
    }
    // On success the DIR owns fd, and closedir releases both.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (dirent* e = ::readdir(d)) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        entries.emplace_back(entry, e->d_type);
    }
    // Sorting by name makes the output order independent of the order readdir returns.
    std::sort(entries.begin(), entries.end());
    if (dir.empty() || dir.back() != '/') dir += '/';
    const size_t dir_size = dir.size();
    for (const auto& [entry, type] : entries) {
        struct stat target {};
        bool stated = false, found = false;
        bool is_dir = type == DT_DIR;
        // d_type is trusted only for plain kinds. Links and unknown types are resolved with
        // fstatat, which follows links, so a link to a folder is walked, and a dangling link is
        // treated as a file.
        if (type == DT_LNK || type == DT_UNKNOWN) {
            stated = true;
            found = ::fstatat(fd, entry.c_str(), &target, 0) == 0;
            is_dir = found && S_ISDIR(target.st_mode);
        }
        if (is_dir) {
            dir += entry;
            walk(fd, entry.c_str(), dir, extension, out, with_meta, visited);
            // Cuts the shared path buffer back to this folder's prefix before the next entry.
            dir.resize(dir_size);
        } else if (has_extension(entry, extension)) {
            ListedFile listed{dir + entry, std::nullopt};
            if (with_meta) {
                if (!stated) found = ::fstatat(fd, entry.c_str(), &target, 0) == 0;
                if (found) listed.meta = meta_of(target);
            }
            out.push_back(std::move(listed));
        }
    }
    ::closedir(d);
}

}  // namespace

void list_files(const std::filesystem::path& folder, std::string_view extension, std::vector<ListedFile>& out,
                bool with_meta) {
    std::set<std::pair<dev_t, ino_t>> visited;
    // An empty path means the current folder. The same string is both the name opened from the
    // working directory and the prefix of every listed path.
    std::string top = folder.empty() ? std::string(".") : folder.native();
    const std::string name = top;
    walk(AT_FDCWD, name.c_str(), top, extension, out, with_meta, visited);
}

std::optional<FileMeta> file_meta(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows links, so a link reports its target's time and size.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return meta_of(st);
}

}  // namespace tavrel::platform
