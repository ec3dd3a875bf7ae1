/*
 * Appends the program identifier to the platform's roaming and local known folders, and passes on
 * nothing when a folder cannot be resolved.
 */
#include "program/app_dirs.hpp"

#include "platform/known_folders.hpp"

namespace tavrel::common {

std::optional<std::filesystem::path> roaming_app_dir() {
    if (auto base = platform::roaming_app_data()) return *base / APP_IDENTIFIER;
    return std::nullopt;
}

std::optional<std::filesystem::path> local_app_dir() {
    if (auto base = platform::local_app_data()) return *base / APP_IDENTIFIER;
    return std::nullopt;
}

}  // namespace tavrel::common
