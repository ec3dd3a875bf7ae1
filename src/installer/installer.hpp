#pragma once
// Installing the running executable for the current user, repairing an installation, removing
// it again, and starting the installed copy. Each step is announced to the page before it runs;
// a failure ends the run at once and nothing done so far is undone.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/process_table.hpp"
#include "platform/registry.hpp"
#include "platform/shell_link.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"

namespace tavrel::installer {

inline constexpr std::string_view SETUP_STEP_EVENT = "setup-step";
inline constexpr std::string_view STEP_STOP = "stop";
inline constexpr std::string_view STEP_COPY = "copy";
inline constexpr std::string_view STEP_SHORTCUT = "shortcut";
inline constexpr std::string_view STEP_REGISTER = "register";
inline constexpr std::string_view STEP_AUTOSTART = "autostart";
inline constexpr std::string_view STEP_SETTINGS = "settings";
inline constexpr std::string_view STEP_DONE = "done";

inline constexpr std::string_view PRODUCT_NAME = "Tavrel";
// Other copies are known by their executable's name, compared in lower case.
inline constexpr std::string_view IMAGE_NAME = "tavrel.exe";
inline constexpr std::string_view INSTALL_FOLDER_NAME = "Tavrel";
inline constexpr std::string_view START_MENU_FOLDER = "Microsoft/Windows/Start Menu/Programs";
inline constexpr std::string_view SHORTCUT_FILE = "Tavrel.lnk";
// How long an ended copy is given to go, and how long a scheduled removal waits.
inline constexpr std::chrono::milliseconds STOP_WAIT{5000};
inline constexpr std::chrono::seconds REMOVAL_DELAY{5};

// The uninstall entry's values, in the order they are written.
struct EntryValue {
    std::string name;
    platform::RegType type;
    std::vector<uint8_t> data;
};

// Announces a step to the page; a failed emit is ignored.
using StepFn = std::function<void(std::string_view step)>;
void emit_setup_step(const shell::App& app, std::string_view step);

// A [pointer, value] pair of install's choices.
struct Choice {
    std::string pointer;
    Json value;
};

// The roaming application data + the Start menu's programs folder + "Tavrel.lnk"; nothing
// when the known folder is unknown.
std::optional<std::filesystem::path> start_menu_shortcut_path(
    const std::optional<std::filesystem::path>& roaming_app_data);
std::optional<std::filesystem::path> start_menu_shortcut_path();

// The desktop's menu entry beside the shortcut: local application data + "applications" +
// the identifier's ".desktop" file, so a Linux desktop's menu lists the program.
std::optional<std::filesystem::path> menu_entry_path(
    const std::optional<std::filesystem::path>& local_app_data);

// Ends every other process of this program (by image name, in lower case), one after another,
// giving each up to STOP_WAIT to end. Every failure is ignored.
void stop_other_instances(platform::ProcessTable& table);
void stop_other_instances();

// The uninstall entry for the executable `exe` in `folder`.
std::vector<EntryValue> uninstall_entry(const std::filesystem::path& exe,
                                        const std::filesystem::path& folder, std::string_view version,
                                        std::string_view install_date,
                                        std::optional<uint64_t> exe_size);

// What the installer reaches; from_process() gives the real ones, tests replace any.
struct InstallerEnv {
    std::function<Result<std::filesystem::path>()> current_exe;
    std::function<std::filesystem::path()> install_dir;
    std::function<std::optional<std::filesystem::path>()> roaming_app_data;
    std::function<std::optional<std::filesystem::path>()> local_app_data;
    std::function<void()> stop_other_instances;

    std::function<Status(const std::filesystem::path&)> create_dirs;
    std::function<bool(const std::filesystem::path&)> exists;
    std::function<Status(const std::filesystem::path&)> remove_file;
    std::function<Status(const std::filesystem::path&, const std::filesystem::path&)> rename_file;
    std::function<Status(const std::filesystem::path&, const std::filesystem::path&)> copy_executable;
    std::function<std::optional<uint64_t>(const std::filesystem::path&)> file_size;
    // Removes a folder with everything in it, ignoring every failure.
    std::function<void(const std::filesystem::path&)> remove_tree;
    std::function<Status(const std::filesystem::path&, const platform::ShellLink&)> save_shortcut;

    std::function<platform::Registry()> registry;
    std::function<Status(const platform::RegistryKey&, const EntryValue&)> set_value;
    std::function<Status(const platform::Registry&, const std::filesystem::path& exe, bool enable)>
        set_autostart;

    std::function<std::string()> local_date;  // "%Y%m%d"
    std::function<Status(const std::filesystem::path& folder, std::chrono::seconds delay)>
        start_deferred_removal;
    std::function<Status(const std::filesystem::path& exe, const std::filesystem::path& cwd)>
        start_detached;
    std::function<void(std::string_view line)> log;  // a diagnostic line

    std::string version;  // of this executable

    static InstallerEnv from_process(std::string version);
};

// Removes `folder` a few seconds from now, from a separate process. Refused (with a
// diagnostic line) unless the path is absolute and its last component is `expected_name`.
void schedule_dir_removal(const InstallerEnv& env, const std::filesystem::path& folder,
                          std::string_view expected_name);

// Steps: stop, copy, shortcut, register, autostart, done. From the installed copy itself the
// copy is skipped (a repair).
Status install(const InstallerEnv& env, settings::Settings& settings, bool autostart,
               const std::vector<Choice>& choices, const StepFn& step);

// Steps: stop, register, shortcut, settings (unless keep_settings), copy, done.
Status uninstall(const InstallerEnv& env, bool keep_settings, const StepFn& step);

// Starts the installed executable from the install folder, detached and without arguments.
// Ending this process afterwards is the caller's.
Status launch_installed(const InstallerEnv& env);

}  // namespace tavrel::installer
