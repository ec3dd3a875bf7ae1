/*
 * Lists every file with a given extension under a folder, recursing into subfolders, optionally
 * with each file's write time and size. walk opens each folder by handle for its volume and file
 * index and skips any it has seen, so loops through links end. It reads all entries, sorts them by
 * UTF-8 name, then recurses into folders and appends matching files. The two path buffers grow for
 * each child and are cut back after it.
 */
#include "platform/file_listing.hpp"

#include <windows.h>

#include <algorithm>
#include <set>
#include <utility>

#include "platform/win/wide.hpp"

namespace tavrel::platform {
namespace {

// 100 ns steps since 1601, as milliseconds since 1970.
int64_t unix_ms(const FILETIME& time) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // Example: ticks equal to the offset give 0; 10000 ticks more give 1 ms. The division
    // truncates toward zero.
    return (static_cast<int64_t>(ticks) - 116444736000000000) / 10000;
}

bool has_extension(std::wstring_view name, std::wstring_view extension) {
    size_t dot = name.rfind(L'.');
    // "a.log" matches "log", but ".log" (dot at the start) and "a.LOG" do not; the comparison is
    // case-sensitive.
    return dot != std::wstring_view::npos && dot != 0 && name.substr(dot + 1) == extension;
}

// What a path leads to, links followed: the folder or file's identity and its metadata.
struct Opened {
    std::pair<uint64_t, uint64_t> id;
    bool directory;
    FileMeta meta;
};

std::optional<Opened> open_info(const std::wstring& path) {
    // Backup semantics let a folder be opened; without FILE_FLAG_OPEN_REPARSE_POINT a link is
    // followed to its target.
    win::Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    // The identity is the volume serial with the 64-bit file index, which the visited set
    // compares.
    return Opened{{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow},
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                  {unix_ms(info.ftLastWriteTime), (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow}};
}

struct Entry {
    std::wstring name;
    DWORD attributes;
    FileMeta meta;
};

// Paths are carried in both forms, the system's for the calls and UTF-8 for the list.
void walk(std::wstring& wdir, std::string& dir, std::wstring_view extension, std::vector<ListedFile>& out,
          bool with_meta, std::set<std::pair<uint64_t, uint64_t>>& visited) {
    const auto self = open_info(wdir);
    // A path that cannot be opened, is not a folder, or was already walked adds nothing.
    if (!self || !self->directory || !visited.insert(self->id).second) return;
    if (wdir.back() != L'\\' && wdir.back() != L'/') wdir += L'\\';
    if (dir.back() != '\\' && dir.back() != '/') dir += '/';
    std::vector<Entry> entries;
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileExW((wdir + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    // A folder that cannot be listed adds nothing, without an error.
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back({std::wstring(name), found.dwFileAttributes,
                           {unix_ms(found.ftLastWriteTime),
                            (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow}});
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    // In the order of the names' UTF-8 bytes, as on every system.
    std::vector<std::pair<std::string, const Entry*>> sorted;
    sorted.reserve(entries.size());
    for (const auto& e : entries) sorted.emplace_back(win::narrow(e.name), &e);
    // std::string compares bytes, so the order is the same as on the other systems.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Kept so each child's name can be cut off again after recursing.
    const size_t wdir_size = wdir.size(), dir_size = dir.size();
    for (const auto& [name, entry] : sorted) {
        // A link's own entry says nothing of what it leads to. One that leads nowhere is still
        // listed by its name, without metadata, as on every system.
        const bool link = entry->attributes & FILE_ATTRIBUTE_REPARSE_POINT;
        std::optional<Opened> target;
        if (link) target = open_info(wdir + entry->name);
        // A link counts as a folder only when its target opened as one; a broken link falls
        // through as a file.
        const bool is_dir = link ? target && target->directory : (entry->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (is_dir) {
            wdir += entry->name;
            dir += name;
            walk(wdir, dir, extension, out, with_meta, visited);
            wdir.resize(wdir_size);
            dir.resize(dir_size);
        } else if (has_extension(entry->name, extension)) {
            ListedFile listed{dir + name, std::nullopt};
            // A broken link is listed without metadata; a working one gets its target's, not the
            // link's own.
            if (with_meta && (!link || target)) listed.meta = link ? target->meta : entry->meta;
            out.push_back(std::move(listed));
        }
    }
}

}  // namespace

void list_files(const std::filesystem::path& folder, std::string_view extension, std::vector<ListedFile>& out,
                bool with_meta) {
    std::set<std::pair<uint64_t, uint64_t>> visited;
    // An empty folder means ".", so listed paths then begin with "./".
    std::wstring wdir = folder.empty() ? std::wstring(L".") : folder.native();
    const auto utf8 = std::filesystem::path(wdir).u8string();
    std::string dir(utf8.begin(), utf8.end());
    walk(wdir, dir, win::wide(extension), out, with_meta, visited);
}

std::optional<FileMeta> file_meta(const std::filesystem::path& path) {
    // Links are followed; a path that cannot be opened gives nothing.
    auto info = open_info(path.native());
    if (!info) return std::nullopt;
    return info->meta;
}

}  // namespace tavrel::platform
