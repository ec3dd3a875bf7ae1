#pragma once
// Listing a tree of logs quickly: a rescan with nothing changed lists and stats every file of
// it, and should cost little more than that.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::platform {

struct FileMeta {
    int64_t modified_ms;
    uint64_t size;
};

// One listed file: its path in UTF-8 (the folder as given, then the names below it joined by
// '/'), and, when asked for, its metadata (nothing when it cannot be read: a link that leads
// nowhere is listed, without it).
struct ListedFile {
    std::string path;
    std::optional<FileMeta> meta;
};

// Appends every file below `folder` whose name ends in "." + `extension` (a name that is only
// that does not count), depth first and in name order within each folder. Links to folders are followed; a folder reached twice is listed once.
void list_files(const std::filesystem::path& folder, std::string_view extension, std::vector<ListedFile>& out,
                bool with_meta);

// The modification time and size of what `path` leads to.
std::optional<FileMeta> file_meta(const std::filesystem::path& path);

}  // namespace tavrel::platform
