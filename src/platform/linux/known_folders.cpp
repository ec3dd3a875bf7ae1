/*
 * Finds per-user folders the XDG way: an XDG variable holding an absolute path wins, else a fixed
 * folder under HOME. The platform state folder can be moved as a whole by its own variable, and
 * the home folder falls back to the password database.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavrel::platform {
namespace {

// An XDG variable counts only when it holds an absolute path: the XDG base directory rules
// ignore relative values.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* below_home) {
    if (auto dir = absolute_env(variable)) return dir;
    // For example, with XDG_DATA_HOME unset and HOME=/home/u, this gives /home/u/.local/share.
    if (auto home = absolute_env("HOME")) return *home / below_home;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_app_data() {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> platform_state_dir() {
    if (auto root = absolute_env("TAVREL_PLATFORM_ROOT")) return root;
    if (auto local = local_app_data()) return *local / "tavrel-platform";
    return std::nullopt;
}

std::optional<std::filesystem::path> home_dir() {
    // Here HOME counts whenever it is non-empty, even if relative, unlike in the XDG lookups.
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit; a 16384-byte buffer is used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

}  // namespace tavrel::platform
