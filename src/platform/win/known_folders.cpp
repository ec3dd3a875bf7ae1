/*
 * Finds the user's folders: home from USERPROFILE when set and non-empty, else the shell's profile
 * folder; local and roaming application data from the shell; and the state directory from
 * TAVREL_PLATFORM_ROOT when it is absolute, else tavrel-platform under local application data.
 */
#include "platform/known_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>

namespace tavrel::platform {
namespace {

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    std::optional<std::filesystem::path> out;
    // An empty path counts as absent, and the buffer is freed whether the call succeeded or not.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path && path[0])
        out = std::filesystem::path(path);
    ::CoTaskMemFree(path);
    return out;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile && *profile) return std::filesystem::path(profile);
    return known_folder(FOLDERID_Profile);
}

std::optional<std::filesystem::path> local_app_data() { return known_folder(FOLDERID_LocalAppData); }

std::optional<std::filesystem::path> roaming_app_data() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> platform_state_dir() {
    if (const wchar_t* root = ::_wgetenv(L"TAVREL_PLATFORM_ROOT")) {
        std::filesystem::path p(root);
        if (p.is_absolute()) return p;
    }
    if (auto local = local_app_data()) return *local / "tavrel-platform";
    return std::nullopt;
}

}  // namespace tavrel::platform
