/*
 * Checks the asset pack: pack_folder turns a folder into packed data, entries_of lists its
 * entries, and AssetTable serves each by URL path with a MIME type and its decompressed body. The
 * brotli helpers are checked to refuse a stream whose decoded size differs from the stated one.
 * The table built into the test executable is compared with the dist folder of the page build.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/asset_pack.hpp"
#include "shell/assets.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::shell {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty buffer.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Assets, APackedFolderServesEveryFileByteForByteAndNothingElse) {
    test::TempDir dir;
    test::write_text(dir / "index.html", "<!doctype html><html lang=\"tr\"><title>Tavrel</title><div id=\"root\"></div>");
    test::write_text(dir / "assets/index-x1.js", std::string(20000, 'a') + "console.log(1)");
    test::write_text(dir / "assets/empty.css", "");
    Bytes binary(4096);
    // A byte pattern rather than text, so the png entry checks that binary bodies come back
    // unchanged.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    std::ofstream(dir / "assets/noise.png", std::ios::binary).write(reinterpret_cast<char*>(binary.data()), binary.size());

    auto packed = pack_folder(dir.path());
    ASSERT_TRUE(packed.ok()) << packed.error();
    auto entries = entries_of(*packed);
    AssetTable table{entries};

    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].path, "/assets/empty.css");  // sorted by path
    for (const auto& [path, mime] : std::vector<std::pair<std::string, std::string>>{
             {"/index.html", "text/html"}, {"/assets/index-x1.js", "text/javascript"},
             {"/assets/empty.css", "text/css"}, {"/assets/noise.png", "image/png"}}) {
        auto asset = table.get(path);
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->mime, mime);
        EXPECT_EQ(asset->body, read_file(dir.path() / path.substr(1))) << path;
    }
    // The long script is stored smaller than it is served.
    EXPECT_LT(table.find("/assets/index-x1.js")->size, table.find("/assets/index-x1.js")->served_size);
    // "/" serves index.html, and a query or fragment after the path is ignored.
    EXPECT_EQ(text(table.get("/")->body), text(table.get("/index.html")->body));
    EXPECT_TRUE(table.get("/index.html?v=2#top"));
    // Lookups are exact and case-sensitive: a near name, a path without the leading slash, a
    // folder, a parent step or another case all miss.
    for (const char* missing : {"/index.htm", "index.html", "/assets", "/assets/", "/../index.html", "/INDEX.HTML"})
        EXPECT_FALSE(table.get(missing)) << missing;
}

TEST(Assets, AStreamThatDoesNotDecodeToItsSizeIsNotServed) {
    Bytes data(1000, 'x');
    auto compressed = brotli_compress(data);
    ASSERT_TRUE(compressed.ok());
    // The stated size must equal the decoded size exactly: one byte fewer or more is refused, and
    // so is a stream cut in half.
    EXPECT_EQ(brotli_decompress(*compressed, 1000).value(), data);
    EXPECT_FALSE(brotli_decompress(*compressed, 999).ok());
    EXPECT_FALSE(brotli_decompress(*compressed, 1001).ok());
    Bytes damaged = *compressed;
    damaged.resize(damaged.size() / 2);
    EXPECT_FALSE(brotli_decompress(damaged, 1000).ok());
}

// The table built into this executable holds exactly the page build's output.
TEST(Assets, TheEmbeddedTableIsTheBuiltPage) {
    // When dist does not exist both lists stay empty, so the test still passes.
    const fs::path dist = fs::path(TAVREL_SOURCE_DIR) / "dist";
    std::vector<std::string> on_disk;
    if (fs::is_directory(dist))
        for (const auto& entry : fs::recursive_directory_iterator(dist))
            if (entry.is_regular_file()) on_disk.push_back("/" + fs::relative(entry.path(), dist).generic_string());
    std::sort(on_disk.begin(), on_disk.end());

    std::vector<std::string> embedded;
    // The compare needs entries() in path order, because on_disk is sorted.
    for (const auto& entry : embedded_assets().entries()) embedded.push_back(std::string(entry.path));
    EXPECT_EQ(embedded, on_disk);
    for (const auto& path : on_disk) {
        auto asset = embedded_assets().get(path);
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->body, read_file(dist / path.substr(1))) << path;
    }
    if (fs::exists(dist / "index.html")) {
        std::string page = text(embedded_assets().get("/")->body);
        EXPECT_NE(page.find("lang=\"tr\""), std::string::npos);
        EXPECT_NE(page.find("<title>Tavrel</title>"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavrel::shell
