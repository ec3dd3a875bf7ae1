#pragma once
// The page's files, embedded in the executable brotli-compressed and served by decompressing
// each on request. The table itself is generated at build time from dist/.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/types.hpp"

namespace tavrel::shell {

// One embedded file. `data` holds the compressed bytes; `served_size` is the decompressed size.
struct AssetEntry {
    std::string_view path;  // "/index.html", "/assets/index-1a2b.js", ...
    std::string_view mime;
    std::size_t served_size = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

struct Asset {
    std::string mime;
    Bytes body;
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

    // The file at `path`, decompressed; nothing for a path not in the table. "/" is the page
    // entry "/index.html". A query or fragment is not part of the path.
    std::optional<Asset> get(std::string_view path) const;
    const AssetEntry* find(std::string_view path) const;
    std::span<const AssetEntry> entries() const { return entries_; }

private:
    std::span<const AssetEntry> entries_;
};

// The table generated from dist/ at build time.
const AssetTable& embedded_assets();

// The MIME type a file is served with, from its extension.
std::string_view mime_type_for(std::string_view path);

Result<Bytes> brotli_compress(std::span<const std::uint8_t> data);
// `expected_size` bounds the output: a stream that decodes to any other size is refused.
Result<Bytes> brotli_decompress(std::span<const std::uint8_t> data, std::size_t expected_size);

}  // namespace tavrel::shell
