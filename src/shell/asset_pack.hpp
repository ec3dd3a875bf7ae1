#pragma once
// Build-time half of the embedded files: packs a folder into compressed entries and writes the
// C++ source of the table. Used by the generator program and by tests.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/assets.hpp"

namespace tavrel::shell {

struct PackedAsset {
    std::string path;  // "/" + the path inside the folder, with "/" separators
    std::string mime;
    std::size_t served_size = 0;
    Bytes compressed;
};

// Every regular file under `folder`, sorted by path. A missing folder packs to nothing.
Result<std::vector<PackedAsset>> pack_folder(const std::filesystem::path& folder);

// Entries that point into `packed` (which must outlive them).
std::vector<AssetEntry> entries_of(const std::vector<PackedAsset>& packed);

// A C++ source that defines embedded_assets() over these files.
std::string table_source(const std::vector<PackedAsset>& packed);

// A C++ source that defines `std::string_view {qualified_name}()` returning `text`.
std::string text_constant_source(const std::string& qualified_name, const std::string& text);

// A C++ source that defines `std::span<const std::uint8_t> {qualified_name}()` over `data`.
std::string bytes_constant_source(const std::string& qualified_name, const std::string& data);

}  // namespace tavrel::shell
