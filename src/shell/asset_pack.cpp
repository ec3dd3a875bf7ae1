#include "shell/asset_pack.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tavrel::shell {

namespace fs = std::filesystem;

Result<std::vector<PackedAsset>> pack_folder(const fs::path& folder) {
    std::vector<PackedAsset> packed;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return packed;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        if (!in) return error("cannot read " + it->path().string());
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto compressed = brotli_compress(data);
        if (!compressed) return error(it->path().string() + ": " + compressed.error());
        PackedAsset asset;
        asset.path = "/" + fs::relative(it->path(), folder).generic_string();
        asset.mime = std::string(mime_type_for(asset.path));
        asset.served_size = data.size();
        asset.compressed = std::move(compressed.value());
        packed.push_back(std::move(asset));
    }
    if (ec) return error(folder.string() + ": " + ec.message());
    std::sort(packed.begin(), packed.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return packed;
}

std::vector<AssetEntry> entries_of(const std::vector<PackedAsset>& packed) {
    std::vector<AssetEntry> entries;
    for (const auto& asset : packed)
        entries.push_back({asset.path, asset.mime, asset.served_size, asset.compressed.data(), asset.compressed.size()});
    return entries;
}

namespace {

// A string literal of arbitrary bytes: octal escapes never swallow the next character.
void write_literal(std::ostringstream& out, const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t per_line = 32;
    if (size == 0) out << "        \"\"";
    for (std::size_t i = 0; i < size; i += per_line) {
        out << "        \"";
        for (std::size_t j = i; j < std::min(size, i + per_line); ++j) {
            unsigned v = data[j];
            out << '\\' << static_cast<char>('0' + (v >> 6)) << static_cast<char>('0' + ((v >> 3) & 7))
                << static_cast<char>('0' + (v & 7));
        }
        out << "\"\n";
    }
}

std::string quoted(const std::string& text) {
    std::ostringstream out;
    write_literal(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return out.str();
}

// A short text as one literal on one line; printable ASCII stays readable.
std::string inline_literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    return out + "\"";
}

}  // namespace

std::string table_source(const std::vector<PackedAsset>& packed) {
    std::ostringstream out;
    out << "// Generated at build time from the page's build output. Do not edit.\n"
           "#include \"shell/assets.hpp\"\n\n"
           "namespace tavrel::shell {\n\n"
           "const AssetTable& embedded_assets() {\n";
    for (std::size_t i = 0; i < packed.size(); ++i) {
        out << "    static const char data_" << i << "[] =\n";
        write_literal(out, packed[i].compressed.data(), packed[i].compressed.size());
        out << "        ;\n";
    }
    if (packed.empty()) {
        out << "    static const AssetTable table;\n";
    } else {
        out << "    static const AssetEntry entries[] = {\n";
        for (std::size_t i = 0; i < packed.size(); ++i) {
            out << "        {" << inline_literal(packed[i].path) << ", " << inline_literal(packed[i].mime) << ", "
                << packed[i].served_size
                << ", reinterpret_cast<const std::uint8_t*>(data_" << i << "), sizeof data_" << i << " - 1},\n";
        }
        out << "    };\n"
               "    static const AssetTable table{std::span<const AssetEntry>(entries)};\n";
    }
    out << "    return table;\n"
           "}\n\n"
           "}  // namespace tavrel::shell\n";
    return out.str();
}

namespace {

std::string constant_source(const std::string& qualified_name, const std::string& data, bool bytes) {
    auto split = qualified_name.rfind("::");
    std::string ns = split == std::string::npos ? "" : qualified_name.substr(0, split);
    std::string name = split == std::string::npos ? qualified_name : qualified_name.substr(split + 2);
    std::ostringstream out;
    out << "// Generated at build time. Do not edit.\n"
           "#include <cstdint>\n#include <span>\n#include <string_view>\n\n";
    if (!ns.empty()) out << "namespace " << ns << " {\n\n";
    if (bytes)
        out << "std::span<const std::uint8_t> " << name << "() {\n";
    else
        out << "std::string_view " << name << "() {\n";
    out << "    static constexpr char data[] =\n" << quoted(data) << "        ;\n";
    if (bytes)
        out << "    return {reinterpret_cast<const std::uint8_t*>(data), sizeof data - 1};\n";
    else
        out << "    return std::string_view(data, sizeof data - 1);\n";
    out << "}\n";
    if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";
    return out.str();
}

}  // namespace

std::string text_constant_source(const std::string& qualified_name, const std::string& text) {
    return constant_source(qualified_name, text, false);
}

std::string bytes_constant_source(const std::string& qualified_name, const std::string& data) {
    return constant_source(qualified_name, data, true);
}

}  // namespace tavrel::shell
