// Build-time generator: writes the C++ source of the embedded page files (brotli-compressed),
// or of a constant made from a file (as base64 text or as bytes).
//
//   tavrel_embed assets <folder> <out.cpp>
//   tavrel_embed base64 <qualified::name> <file> <out.cpp>
//   tavrel_embed bytes <qualified::name> <file> <out.cpp>
//   tavrel_embed sizes <folder>     (prints each file's embedded, compressed size; for the bench)
//
// The output is rewritten only when its content changes, so an unchanged page rebuilds nothing.

#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "shell/asset_pack.hpp"

namespace {

bool write_if_changed(const std::string& path, const std::string& content) {
    {
        // Closed before the new file takes its place: Windows replaces no file that is open.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == content) return true;
        }
    }
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush()) return false;
    }
    // Where the system's rename does not replace a file, the old one goes first.
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(path, ec);
        std::filesystem::rename(temp, path, ec);
    }
    return !ec;
}

int fail(const std::string& text) {
    std::cerr << "tavrel_embed: " << text << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "assets" && argc == 4) {
        auto packed = tavrel::shell::pack_folder(argv[2]);
        if (!packed) return fail(packed.error());
        if (packed->empty()) std::cerr << "tavrel_embed: no page files in " << argv[2] << "\n";
        if (!write_if_changed(argv[3], tavrel::shell::table_source(*packed))) return fail("cannot write " + std::string(argv[3]));
        return 0;
    }
    if (mode == "sizes" && argc == 3) {
        auto packed = tavrel::shell::pack_folder(argv[2]);
        if (!packed) return fail(packed.error());
        for (const auto& asset : *packed)
            std::cout << asset.path << " " << asset.served_size << " " << asset.compressed.size() << "\n";
        return 0;
    }
    if (mode == "base64" && argc == 5) {
        std::ifstream in(argv[3], std::ios::binary);
        if (!in) return fail("cannot read " + std::string(argv[3]));
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string text(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.find('\0'));
        if (!write_if_changed(argv[4], tavrel::shell::text_constant_source(argv[2], text)))
            return fail("cannot write " + std::string(argv[4]));
        return 0;
    }
    if (mode == "bytes" && argc == 5) {
        std::ifstream in(argv[3], std::ios::binary);
        if (!in) return fail("cannot read " + std::string(argv[3]));
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!write_if_changed(argv[4], tavrel::shell::bytes_constant_source(argv[2], data)))
            return fail("cannot write " + std::string(argv[4]));
        return 0;
    }
    return fail("usage: tavrel_embed assets <folder> <out.cpp> | sizes <folder> | base64|bytes <name> <file> <out.cpp>");
}
