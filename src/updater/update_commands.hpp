#pragma once
// The page's three update commands: run the check now, restart into the installed executable,
// and the saved release notes.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "launch/launch_mode.hpp"
#include "updater/update_cycle.hpp"

namespace tavrel::updater {

inline constexpr std::string_view AFTER_UPDATE_ARG = "--after-update";

// Outside App mode: one "dev" status and null, no check. In App mode: the check; its new
// version as a JSON string, null, or the error text ("busy" without an event).
Result<Json> check_update(lib::LaunchMode mode, const CycleEnv& env);

using StartFn = std::function<Status(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     const std::filesystem::path& cwd)>;

// Starts the install folder's Tavrel.exe with "--after-update" in that folder, then asks the
// program to end; a failed start is the rejection and the program goes on.
Result<Json> restart_to_update(const std::filesystem::path& install_dir, const StartFn& start,
                               const std::function<void()>& exit);

// changelog.json as it is; [] when there is no path, no readable UTF-8 file or no JSON in it.
Json get_changelog(const std::optional<std::filesystem::path>& path);

}  // namespace tavrel::updater
