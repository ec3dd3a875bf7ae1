#pragma once
// Release versions as MAJOR.MINOR.PATCH with an optional "-pre.release" and "+build", ordered
// by semantic-versioning precedence: numbers compare as numbers (0.1.10 is after 0.1.9), a
// pre-release comes before its release, build metadata does not count.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::updater {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

// Nothing unless the text is a whole version (no leading zeros, no empty parts).
std::optional<Version> parse_version(std::string_view text);

std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace tavrel::updater
