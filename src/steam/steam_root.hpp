#pragma once
// Where the Steam client lives. Steam keeps its folder in the registry value SteamPath of
// HKCU\Software\Valve\Steam; the Linux client keeps the same key in its own text registry,
// ~/.steam/registry.vdf, which is read when our registry has no value.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.hpp"
#include "steam/steam_files.hpp"

namespace tavrel::steam {

inline constexpr std::string_view steam_registry_key = "Software\\Valve\\Steam";
inline constexpr std::string_view steam_path_value = "SteamPath";

// The SteamPath value in the text of a Steam client's registry.vdf (the key path
// Registry/HKCU/Software/Valve/Steam, matched without regard to case as registry keys are).
std::optional<std::string> steam_path_from_registry_vdf(std::string_view text);

// The client's registry.vdf holds its settings and some per-game values: well under a
// megabyte even on a large library.
inline constexpr uint64_t client_registry_max_bytes = 16 << 20;

// SteamPath from <home>/.steam/registry.vdf, or nothing.
std::optional<std::string> client_registry_steam_path(const std::filesystem::path& home);

// SteamPath in the current user's registry, or in `registry`.
std::optional<std::string> registry_steam_path();
std::optional<std::string> registry_steam_path(const platform::Registry& registry);

// $HOME when it holds an absolute path.
std::optional<std::filesystem::path> home_folder();

// The root: the registry's value when it has one, else the Steam client's own registry file
// under `home` (when a home is known).
SteamRootFn steam_root_source(SteamRootFn registry, std::optional<std::filesystem::path> home);

}  // namespace tavrel::steam
