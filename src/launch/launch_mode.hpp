#pragma once
// Which of its three roles this process plays, and where the installed copy lives.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::lib {

enum class LaunchMode : uint8_t {
    App = 0,        // the island, running from the install folder
    Setup = 1,      // installer and repair page
    Uninstall = 2,  // removal page
};

// "app", "setup", "uninstall".
std::string_view launch_mode_text(LaunchMode mode);

// File names inside the install folder.
inline constexpr std::string_view EXE_FILE = "Tavrel.exe";
inline constexpr std::string_view OLD_EXE_FILE = "Tavrel.old.exe";  // kept after a swap
inline constexpr std::string_view NEW_EXE_FILE = "Tavrel.new.exe";  // a downloaded update

// Local application data + "Programs" + "Tavrel"; the base is "." when the known folder
// cannot be resolved. Computed anew on every call.
std::filesystem::path install_dir();

// The comparison form of a path (resolved through the file system when it can be).
std::string normalized_path(const std::filesystem::path& path);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether one of `args` is `arg`, whole and case-sensitive.
bool has_arg(const std::vector<std::string>& args, std::string_view arg);

// The decision itself: "--uninstall" anywhere wins, then "--setup" (whole arguments,
// case-sensitive); otherwise App exactly when the executable's folder is the install folder.
// Every failure on the way (no executable path, no parent folder) gives Setup.
LaunchMode detect_launch_mode(const std::vector<std::string>& args,
                              const std::optional<std::filesystem::path>& exe,
                              const std::filesystem::path& install_folder);

// The same for this process: its arguments, its executable and the install folder.
LaunchMode detect_launch_mode();

// The process-wide launch mode, decided on the first read and fixed from then on; concurrent
// first readers wait for the one decision.
struct LaunchModeCell {
    LaunchMode get() const;
    operator LaunchMode() const { return get(); }
};
inline constexpr LaunchModeCell LAUNCH_MODE{};

}  // namespace tavrel::lib
