#pragma once
// The shared fixture files under tests/steam/fixtures, also read by the peer checks.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace tavrel::steam::testing {

inline std::string read_fixture(std::string_view name) {
    return test::read_text(std::filesystem::path(TAVREL_SOURCE_DIR) / "tests/steam/fixtures" / name);
}

}  // namespace tavrel::steam::testing
