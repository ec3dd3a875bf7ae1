#pragma once
// The program's per-user folders, named by its identifier.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrel::common {

inline constexpr std::string_view APP_IDENTIFIER = "com.halvo.tavrel";

// Roaming application data + identifier: settings.json, discord_token.json, changelog.json.
// Nothing when the known folder cannot be resolved.
std::optional<std::filesystem::path> roaming_app_dir();

// Local application data + identifier: the web view's data.
std::optional<std::filesystem::path> local_app_dir();

}  // namespace tavrel::common
