#pragma once
// Facts about the desktop and the installation for the page: the monitors the island can sit
// on, and what the setup and uninstall pages need.

#include <filesystem>
#include <string_view>

#include "base/json.hpp"
#include "launch/launch_mode.hpp"
#include "platform/registry.hpp"
#include "shell/app.hpp"

namespace tavrel::lib {

inline constexpr std::string_view UNINSTALL_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavrel";
inline constexpr std::string_view DISPLAY_VERSION_VALUE = "DisplayVersion";
inline constexpr std::string_view NOTIFICATION_PRIVACY_PAGE = "ms-settings:privacy-notifications";

// [{id, width, height, primary}] in the window system's order; [] when the window `main` or
// the monitor list cannot be had. Only a named primary monitor marks an entry primary.
Json list_monitors(const shell::App& app);

// {mode, version, installed, dir, autostart}, in that order, for the install folder
// `install_folder` (install_dir()). Every failure on the way gives null or false for its member.
Json setup_info(const shell::App& app, LaunchMode mode, const platform::Registry& registry,
                const std::filesystem::path& install_folder);

}  // namespace tavrel::lib
