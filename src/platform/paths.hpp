#pragma once
// Paths as text: for comparisons, registry data and command lines.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrel::platform {

// The marker that opens a path resolved through the file system. A path that could not be
// resolved never carries it, so an existing and a missing path never compare equal.
inline constexpr std::string_view RESOLVED_PATH_MARKER = "\\\\?\\";

// The path's bytes as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The comparison form of a path: resolved through the file system (links followed) and
// marked, or the path exactly as given when it cannot be resolved. Letter case is kept: the
// file systems here are case-sensitive, so two names differing in case are two entries.
std::string normalized_path(const std::filesystem::path& path);

}  // namespace tavrel::platform
