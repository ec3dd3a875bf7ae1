#pragma once
// The per-user known folders. Each is nothing when it cannot be resolved; callers pick their
// own fallback.

#include <filesystem>
#include <optional>

namespace tavrel::platform {

// The user's own folder: $HOME, else the account's home directory (on Windows the profile
// folder, %USERPROFILE%).
std::optional<std::filesystem::path> home_dir();

// Local application data: $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::filesystem::path> local_app_data();

// Roaming application data: $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::filesystem::path> roaming_app_data();

// Where this platform layer keeps its own per-user state (the registry file, the data
// protection key): $TAVREL_PLATFORM_ROOT, else local application data + "tavrel-platform".
std::optional<std::filesystem::path> platform_state_dir();

}  // namespace tavrel::platform
