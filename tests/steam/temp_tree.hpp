/*
 * Gives each test a fresh folder from mkdtemp under TMPDIR, or /tmp when that is unset or empty,
 * and removes the whole tree on destruction, ignoring errors. write stores bytes below the root,
 * and read_fixture loads a fixture by name from the source tree.
 */
#pragma once
// A temporary folder for one test, removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tavrel::steam::testing {

class TempTree {
public:
    TempTree() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavrel-steam-XXXXXX";
        // mkdtemp fills in the XXXXXX of the pattern in place, so the string's own buffer is
        // passed.
        root_ = ::mkdtemp(pattern.data());
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Not copyable, so only one object ever removes the tree.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes `bytes` to root/relative, creating the folders on the way.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::filesystem::path root_;
};

inline std::string read_fixture(std::string_view name) {
    std::ifstream in(std::filesystem::path(TAVREL_SOURCE_DIR) / "tests/steam/fixtures" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tavrel::steam::testing
