#pragma once
// Installing the running executable for the current user, repairing an installation, removing
// it again, and starting the installed copy. Each step is announced to the page before it runs;
// a failure ends the run at once and nothing done so far is undone.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "launch/autostart.hpp"
#include "platform/autostart_entry.hpp"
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
// What the desktop's menu offers beside starting the program, and the icon and menu section it
// files the program under.
inline constexpr std::string_view UNINSTALL_ACTION_ID = "uninstall";
inline constexpr std::string_view UNINSTALL_ACTION_NAME = "Uninstall";
inline constexpr std::string_view UNINSTALL_ARG = "--uninstall";
inline constexpr std::string_view MENU_CATEGORY = "Utility";
// The folders the installer made, so the uninstaller takes away only those (once empty).
inline constexpr std::string_view INSTALLER_KEY = "Software\\Tavrel";
inline constexpr std::string_view CREATED_FOLDERS_VALUE = "CreatedFolders";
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

// The desktop's menu entry beside the shortcut: the desktop's menu folder (local application
// data + "applications") + the identifier's ".desktop" file, so a Linux desktop's menu lists
// the program; nothing where the desktop has no such folder (Windows).
std::optional<std::filesystem::path> menu_entry_path(
    const std::optional<std::filesystem::path>& local_app_data);

// The program's icon in the user's icon theme, one PNG file per size: local application data +
// "icons/hicolor/<n>x<n>/apps/" + the identifier's ".png"; nothing when the folder is unknown
// or the desktop has no icon theme (Windows).
struct ThemeIcon {
    std::filesystem::path file;
    std::span<const std::uint8_t> png;
};
std::vector<ThemeIcon> theme_icons(const std::optional<std::filesystem::path>& local_app_data);

// The command that removes the installation, as the uninstall entry records it.
struct UninstallCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
};
UninstallCommand uninstall_command(const std::filesystem::path& exe);

// The shortcut of the installed `exe`: name, icon, menu section and the uninstall action.
platform::ShellLink program_link(const std::filesystem::path& exe);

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
    std::function<platform::AutostartEntry()> autostart_entry;
    std::function<Status(const lib::SignInPlaces&, const std::filesystem::path& exe, bool enable)>
        set_autostart;
    // Writes a small file (an icon), replacing it; the folder must exist.
    std::function<Status(const std::filesystem::path&, std::span<const std::uint8_t>)> write_file;
    // Removes a folder when it is empty; one that is not, or is gone, stays as it is.
    std::function<void(const std::filesystem::path&)> remove_empty_dir;

    std::function<std::string()> local_date;  // "%Y%m%d"
    // Removes `folder` after `delay`, then each of `then_if_empty` that is empty by then.
    std::function<Status(const std::filesystem::path& folder, std::chrono::seconds delay,
                         const std::vector<std::filesystem::path>& then_if_empty)>
        start_deferred_removal;
    std::function<Status(const std::filesystem::path& exe, const std::filesystem::path& cwd)>
        start_detached;
    std::function<void(std::string_view line)> log;  // a diagnostic line

    std::string version;  // of this executable

    static InstallerEnv from_process(std::string version);
};

// Removes `folder` a few seconds from now, from a separate process, and after it each of
// `then_if_empty` that is empty by then. Refused (with a diagnostic line) unless the path is
// absolute and its last component is `expected_name`.
void schedule_dir_removal(const InstallerEnv& env, const std::filesystem::path& folder,
                          std::string_view expected_name,
                          const std::vector<std::filesystem::path>& then_if_empty = {});

// Steps: stop, copy, shortcut, register, autostart, done. From the installed copy itself the
// copy is skipped (a repair). The shortcut step also puts the icon into the user's icon theme.
// Every folder made on the way is remembered in the registry for the uninstaller.
Status install(const InstallerEnv& env, settings::Settings& settings, bool autostart,
               const std::vector<Choice>& choices, const StepFn& step);

// Steps: stop, register, shortcut, settings (unless keep_settings), copy, done. The shortcut step
// also takes the icon away, and the folders the installer made go once they are empty.
Status uninstall(const InstallerEnv& env, bool keep_settings, const StepFn& step);

// Starts the installed executable from the install folder, detached and without arguments.
// Ending this process afterwards is the caller's.
Status launch_installed(const InstallerEnv& env);

}  // namespace tavrel::installer
