/*
 * Decides which of three roles the process plays, from its command-line arguments and from where
 * its executable sits relative to the per-user install folder, and caches that decision once for
 * the whole process. detect_launch_mode is the pure form that takes its inputs, which keeps it
 * testable. LaunchModeCell feeds it this process's arguments, executable path and install folder.
 */
#include "launch/launch_mode.hpp"

#include <algorithm>

#include "platform/known_folders.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace tavrel::lib {

std::string_view launch_mode_text(LaunchMode mode) {
    switch (mode) {
        case LaunchMode::App: return "app";
        case LaunchMode::Setup: return "setup";
        case LaunchMode::Uninstall: return "uninstall";
    }
    // Reached only for a value outside the three enumerators, which then reads as setup.
    return "setup";
}

std::filesystem::path install_dir() {
    std::filesystem::path base = platform::local_app_data().value_or(".");
    return base / "Programs" / "Tavrel";
}

std::string normalized_path(const std::filesystem::path& path) {
    return platform::normalized_path(path);
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return normalized_path(a) == normalized_path(b);
}

bool has_arg(const std::vector<std::string>& args, std::string_view arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

LaunchMode detect_launch_mode(const std::vector<std::string>& args,
                              const std::optional<std::filesystem::path>& exe,
                              const std::filesystem::path& install_folder) {
    if (has_arg(args, "--uninstall")) return LaunchMode::Uninstall;
    if (has_arg(args, "--setup")) return LaunchMode::Setup;
    if (!exe || !exe->has_parent_path()) return LaunchMode::Setup;
    // For example, an executable at <install folder>\Tavrel.exe has the install folder as its
    // parent and gives App. A copy run from a downloads folder gives Setup.
    return same_path(exe->parent_path(), install_folder) ? LaunchMode::App : LaunchMode::Setup;
}

LaunchMode detect_launch_mode() {
    return detect_launch_mode(platform::process_args(), platform::current_exe(), install_dir());
}

LaunchMode LaunchModeCell::get() const {
    // A function-local static is initialized once, with concurrent first callers blocked until it
    // is done, so later changes to arguments or folders never change the mode.
    static const LaunchMode mode = detect_launch_mode();
    return mode;
}

}  // namespace tavrel::lib
