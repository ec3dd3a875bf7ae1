#pragma once
// The self-update cycle around the shell's updater facility: the two guards, the states sent
// to the page as "update-status", the progress rule, the executable swap in the install
// folder, the version in the uninstall entry and the saved release notes. The periodic check
// runs as one task on the shell's task runtime.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/ports.hpp"
#include "base/result.hpp"
#include "platform/registry.hpp"
#include "shell/app.hpp"
#include "shell/updater.hpp"

namespace tavrel::updater {

// Set once an update is installed in this run; never cleared. Every later check does nothing.
inline std::atomic<bool> UPDATE_READY{false};
// True exactly while one check runs; a second check meanwhile fails with "busy".
inline std::atomic<bool> UPDATE_BUSY{false};

inline constexpr std::string_view UPDATE_STATUS_EVENT = "update-status";
inline constexpr std::string_view BUSY_TEXT = "busy";
inline constexpr std::string_view AUTO_UPDATE_POINTER = "/general/autoUpdate";
inline constexpr std::chrono::seconds FIRST_CHECK_DELAY{20};
inline constexpr std::chrono::seconds CHECK_PERIOD{21'600};

// The "update-status" payload: every key always present, in this order.
struct UpdateStatus {
    std::string state;  // checking, latest, downloading, ready, error, dev
    std::optional<std::string> version;
    std::optional<double> progress;
    std::optional<std::string> error;
};
Json update_status_json(const UpdateStatus& status);

// The file operations of the swap, replaceable so tests can make one of them fail.
struct SwapFiles {
    std::function<Status(const std::filesystem::path&, std::string_view)> write_executable;
    std::function<Status(const std::filesystem::path&)> remove;
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<void(const std::filesystem::path& dir)> sync_folder;
    static SwapFiles real();
};

// What one check reaches besides its arguments.
struct CycleEnv {
    std::function<void(const UpdateStatus&)> emit;
    // The shell's facility; called only once a check has passed both guards.
    std::function<std::shared_ptr<shell::Updater>()> updater;
    std::filesystem::path install_dir;
    platform::Registry registry{std::filesystem::path()};
    std::optional<std::filesystem::path> changelog_path;
    SwapFiles files = SwapFiles::real();

    // The process's own: the application's events and facility, the install folder, the
    // user's registry, changelog.json.
    static CycleEnv for_app(const shell::App& app);
};

// The new version when one was installed; nothing when there is no newer version or one was
// installed already in this run; or the error text.
using CheckResult = Result<std::optional<std::string>>;
CheckResult check_and_install_update(const CycleEnv& env);

// Writes "DisplayVersion" into an existing uninstall entry; never creates it; silent.
void write_display_version(const platform::Registry& registry, const std::string& version);

// Roaming application data + identifier + "changelog.json"; nothing when the folder cannot be
// resolved.
std::optional<std::filesystem::path> changelog_path();

// The periodic check. `sleep` waits the given time and answers whether to go on (the product's
// always does; tests end the loop through it).
struct AutoUpdateEnv {
    std::function<bool(std::chrono::seconds)> sleep;
    SettingFn setting;
    std::function<void()> check;
};
void auto_update_loop(const AutoUpdateEnv& env);

// Starts the periodic check as a task on the application's task runtime and returns at once.
void spawn_auto_update(const shell::App& app);

}  // namespace tavrel::updater
