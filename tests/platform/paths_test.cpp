#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

TEST(NormalizedPath, ResolvesExistingPathsAndMarksThem) {
    test::TempDir tmp;
    auto real = tmp / "Real";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, tmp / "link");
    const std::string resolved = std::string(RESOLVED_PATH_MARKER) + path_text(std::filesystem::canonical(real));

    EXPECT_EQ(normalized_path(real), resolved);
    EXPECT_EQ(normalized_path(tmp / "link"), resolved);        // links followed
    EXPECT_EQ(normalized_path(tmp / "Real/../Real"), resolved);  // dots resolved
    // A missing path is kept exactly as given, so it never equals an existing one.
    EXPECT_EQ(normalized_path(tmp / "missing"), path_text(tmp / "missing"));
    // Case is not folded: on a case-sensitive file system "real" is another entry.
    EXPECT_EQ(normalized_path(tmp / "real"), path_text(tmp / "real"));
}

TEST(PathText, ReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(path_text("/tmp/a\xFF" "b"), "/tmp/a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace tavrel::platform
