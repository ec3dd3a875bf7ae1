/*
 * Installs, repairs, uninstalls and launches the program for the current user, reaching files,
 * registry and processes only through InstallerEnv's function slots, so tests can replace any of
 * them. install and uninstall run a fixed sequence of steps, announce each through the StepFn
 * before it runs, and return at the first failing Status. Shortcuts and icons only log their
 * failures. Every folder the installer creates is added to a registry list. uninstall reads that
 * list back to remove just those folders once they are empty, leaving the install folder itself to
 * a delayed removal in another process.
 */
#include "installer/installer.hpp"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <system_error>

#include "base/log.hpp"
#include "base/utf.hpp"
#include "config/app_context.hpp"
#include "launch/autostart.hpp"
#include "launch/launch_mode.hpp"
#include "launch/settings_commands.hpp"
#include "launch/system_commands.hpp"
#include "platform/executable_file.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/local_time.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "program/app_dirs.hpp"
#include "tavrel_build_settings.hpp"

namespace tavrel::installer {

namespace fs = std::filesystem;

// The emit result is discarded, so a page that is not listening never stops a step.
void emit_setup_step(const shell::App& app, std::string_view step) {
    (void)app.emit(SETUP_STEP_EVENT, Json(std::string(step)));
}

std::optional<fs::path> start_menu_shortcut_path(const std::optional<fs::path>& roaming_app_data) {
    if (!roaming_app_data) return std::nullopt;
    return *roaming_app_data / START_MENU_FOLDER / SHORTCUT_FILE;
}

std::optional<fs::path> start_menu_shortcut_path() {
    return start_menu_shortcut_path(platform::roaming_app_data());
}

std::optional<fs::path> menu_entry_path(const std::optional<fs::path>& local_app_data) {
    if (!local_app_data) return std::nullopt;
    const auto entries = platform::menu_entries_folder(*local_app_data);
    if (!entries) return std::nullopt;
    // Gives the menu folder plus the identifier's ".desktop" file. There is no path when the
    // platform reports no menu folder.
    return *entries / (std::string(common::APP_IDENTIFIER) + ".desktop");
}

std::vector<ThemeIcon> theme_icons(const std::optional<fs::path>& local_app_data) {
    if (!local_app_data) return {};
    const auto theme_folder = platform::icon_theme_folder(*local_app_data);
    if (!theme_folder) return {};
    const fs::path& theme = *theme_folder;
    const std::string file = std::string(common::APP_IDENTIFIER) + ".png";
    // The three sizes share one file name under different size folders; the PNG bytes are views of
    // data built into the program.
    return {
        {theme / "32x32" / "apps" / file, config::theme_icon_32_png()},
        {theme / "128x128" / "apps" / file, config::theme_icon_128_png()},
        {theme / "256x256" / "apps" / file, config::theme_icon_256_png()},
    };
}

// Both the shortcut's uninstall action and the registry's UninstallString are built from this, so
// the two always run the same command.
UninstallCommand uninstall_command(const fs::path& exe) { return {exe, {std::string(UNINSTALL_ARG)}}; }

platform::ShellLink program_link(const fs::path& exe) {
    platform::ShellLink link{exe, exe.parent_path(), std::string(PRODUCT_NAME)};
    link.icon = std::string(common::APP_IDENTIFIER);
    link.categories = {std::string(MENU_CATEGORY)};
    const UninstallCommand remove = uninstall_command(exe);
    link.actions = {{std::string(UNINSTALL_ACTION_ID), std::string(UNINSTALL_ACTION_NAME), remove.program, remove.args}};
    return link;
}

void stop_other_instances(platform::ProcessTable& table) {
    auto processes = table.snapshot();
    if (!processes) return;
    // The installer's own pid is skipped so it never ends itself; copies with another name are
    // left running.
    const int32_t self = table.self_pid();
    for (const auto& process : *processes) {
        // ASCII lower case suffices: no other character lower-cases to a letter of the name.
        if (process.pid == self || ascii_lower(process.image_name) != IMAGE_NAME) continue;
        // A process that cannot be opened, for example for lack of rights, is passed over
        // silently.
        auto handle = table.open(process);
        if (!handle) continue;
        (void)(*handle)->terminate(0);
        (void)(*handle)->wait(STOP_WAIT);
    }
}

void stop_other_instances() {
    auto table = platform::system_process_table();
    stop_other_instances(*table);
}

namespace {

EntryValue text_value(std::string name, std::string_view text) {
    return {std::move(name), platform::RegType::sz, platform::reg_sz_bytes(text)};
}

EntryValue dword_value(std::string name, uint32_t value) {
    // Little-endian, the byte order a DWORD value is stored in: 0x12345678 becomes 78 56 34 12.
    return {std::move(name), platform::RegType::dword,
            {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}};
}

std::string today_local() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = platform::local_time(now);
    char text[16];
    // "%Y%m%d" needs 8 characters plus the NUL, well inside 16. strftime returns 0 on failure,
    // which gives an empty date.
    const size_t n = std::strftime(text, sizeof text, "%Y%m%d", &local);
    return std::string(text, n);
}

}  // namespace

std::vector<EntryValue> uninstall_entry(const fs::path& exe, const fs::path& folder,
                                        std::string_view version, std::string_view install_date,
                                        std::optional<uint64_t> exe_size) {
    const std::string exe_text = platform::path_text(exe);
    // The program path is quoted so that a path with spaces stays one argument, for example
    // "<exe>" --uninstall.
    std::string uninstall_string = "\"" + exe_text + "\"";
    for (const auto& arg : uninstall_command(exe).args) uninstall_string += " " + arg;
    return {
        text_value("DisplayName", PRODUCT_NAME),
        text_value("DisplayVersion", version),
        text_value("Publisher", config::publisher),
        text_value("DisplayIcon", exe_text + ",0"),
        text_value("InstallLocation", platform::path_text(folder)),
        text_value("UninstallString", uninstall_string),
        text_value("URLInfoAbout", config::site_url),
        text_value("InstallDate", install_date),
        dword_value("EstimatedSize", static_cast<uint32_t>(exe_size.value_or(0) >> 10)),
        dword_value("NoModify", 1),
        dword_value("NoRepair", 1),
    };
}

InstallerEnv InstallerEnv::from_process(std::string version) {
    InstallerEnv env;
    // Each slot calls the platform when the slot is invoked, not when the environment is built, so
    // paths are read at the moment of use.
    env.current_exe = [] { return platform::current_exe_path(); };
    env.install_dir = [] { return lib::install_dir(); };
    env.roaming_app_data = [] { return platform::roaming_app_data(); };
    env.local_app_data = [] { return platform::local_app_data(); };
    env.stop_other_instances = [] { installer::stop_other_instances(); };
    env.create_dirs = [](const fs::path& dir) { return platform::create_dirs(dir); };
    env.exists = [](const fs::path& path) {
        std::error_code ec;
        // symlink_status makes a dangling link count as existing. A status error leaves an unknown
        // status, which reads as not existing.
        return fs::exists(fs::symlink_status(path, ec));
    };
    env.remove_file = [](const fs::path& path) -> Status {
        std::error_code ec;
        // remove returns false both for a missing file and for a failure. Only an error code
        // counts as a failure, so removing an absent file succeeds.
        if (!fs::remove(path, ec) && ec) return platform::os_error(ec);
        return {};
    };
    env.rename_file = [](const fs::path& from, const fs::path& to) -> Status {
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec) return platform::os_error(ec);
        return {};
    };
    env.copy_executable = [](const fs::path& from, const fs::path& to) {
        return platform::copy_executable(from, to);
    };
    env.file_size = [](const fs::path& path) -> std::optional<uint64_t> {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) return std::nullopt;
        return static_cast<uint64_t>(size);
    };
    env.remove_tree = [](const fs::path& dir) { (void)platform::remove_tree(dir); };
    env.save_shortcut = [](const fs::path& file, const platform::ShellLink& link) {
        return platform::save_shell_link(file, link);
    };
    env.registry = [] { return platform::Registry::current_user(); };
    env.set_value = [](const platform::RegistryKey& key, const EntryValue& value) {
        return key.set_value(value.name, value.type, value.data);
    };
    env.autostart_entry = [] { return lib::SignInPlaces::current_user().desktop; };
    env.set_autostart = [](const lib::SignInPlaces& places, const fs::path& exe, bool enable) {
        return lib::set_autostart(places, exe, enable);
    };
    env.write_file = [](const fs::path& file, std::span<const std::uint8_t> bytes) {
        return platform::write_file_atomic(
            file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0644);
    };
    env.remove_empty_dir = [](const fs::path& dir) {
        std::error_code ec;
        // One error code serves both checks. An error in is_directory gives false, so a folder
        // that is gone is left alone.
        if (fs::is_directory(dir, ec) && fs::is_empty(dir, ec)) fs::remove(dir, ec);
    };
    env.local_date = today_local;
    env.start_deferred_removal = [](const fs::path& folder, std::chrono::seconds delay,
                                    const std::vector<fs::path>& then_if_empty) {
        return platform::start_deferred_removal(folder, delay, then_if_empty);
    };
    env.start_detached = [](const fs::path& exe, const fs::path& cwd) {
        return platform::start_detached(exe, {}, cwd);
    };
    env.log = [](std::string_view line) { diag(line); };
    env.version = std::move(version);
    return env;
}

void schedule_dir_removal(const InstallerEnv& env, const fs::path& folder,
                          std::string_view expected_name, const std::vector<fs::path>& then_if_empty) {
    // Only the program's own folder may go: never a relative path, whose meaning depends on
    // where this process happens to stand, and never a folder of another name.
    if (!folder.is_absolute() || folder.filename() != fs::path(expected_name)) {
        env.log("removal refused: " + platform::path_text(folder));
        return;
    }
    (void)env.start_deferred_removal(folder, REMOVAL_DELAY, then_if_empty);  // a failure to start is ignored
}

namespace {

std::vector<fs::path> recorded_folders(const platform::Registry& registry) {
    std::vector<fs::path> folders;
    // A missing or unreadable value gives an empty list; nothing is recorded then, and nothing is
    // removed.
    auto text = registry.read_string(INSTALLER_KEY, CREATED_FOLDERS_VALUE);
    if (!text) return folders;
    std::string_view rest = *text;
    while (!rest.empty()) {
        // Splits at each line break and skips empty lines; a last line without a break is still
        // kept. Example: "a\n\nb" gives a and b.
        const auto end = rest.find('\n');
        if (end != 0) folders.emplace_back(std::string(rest.substr(0, end)));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return folders;
}

// Creates `dir` and its missing ancestors, and adds the ones it made to the record (a record
// that cannot be written only means they stay after an uninstall).
Status create_recorded(const InstallerEnv& env, const fs::path& dir) {
    std::vector<fs::path> missing;
    // Walks upwards from dir while a path does not exist, collecting the missing folders deepest
    // first. Example: with only /a present, /a/b/c collects /a/b/c and /a/b. The check below stops
    // at a root, whose parent is itself.
    for (fs::path at = dir; !at.empty() && !env.exists(at); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    // A failed creation returns before anything is recorded. Folders made part way stay on disk
    // and are not recorded.
    if (Status made = env.create_dirs(dir); !made) return made;
    if (missing.empty()) return {};
    // Read, merge, write: earlier records are kept, and a folder already listed is not added
    // twice.
    const platform::Registry registry = env.registry();
    std::vector<fs::path> folders = recorded_folders(registry);
    std::vector<uint8_t> data;
    for (const auto& folder : missing) {
        // The record keeps one path a line: a name with a line break would read back as
        // another folder, so such a folder is left out (and stays after an uninstall).
        if (platform::path_text(folder).find('\n') != std::string::npos || !folder.is_absolute()) continue;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    for (const auto& folder : folders) {
        // Each text ends in its NUL, and the list in one more.
        auto bytes = platform::reg_sz_bytes(platform::path_text(folder));
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    data.push_back(0);
    data.push_back(0);
    // A key that cannot be created, or a value that cannot be written, is ignored, and the
    // creation still succeeds.
    if (auto key = registry.create_key(INSTALLER_KEY))
        (void)key->set_value(CREATED_FOLDERS_VALUE, platform::RegType::multi_sz, std::move(data));
    return {};
}

// A shortcut that cannot be written is worth a line, not a failed installation.
void save_shortcut(const InstallerEnv& env, const std::optional<fs::path>& file,
                   const platform::ShellLink& link) {
    if (!file) return;
    // The parent folder is created and recorded first; the shortcut is written only if that
    // worked.
    Status saved = create_recorded(env, file->parent_path());
    if (saved) saved = env.save_shortcut(*file, link);
    if (!saved) env.log("shortcut: " + saved.error());
}

// The menu shows a generic icon without it: worth a line, not a failed installation.
void save_icons(const InstallerEnv& env) {
    for (const auto& icon : theme_icons(env.local_app_data())) {
        // The first icon that fails ends the loop, so the larger sizes after it are not written.
        Status saved = create_recorded(env, icon.file.parent_path());
        if (saved) saved = env.write_file(icon.file, icon.png);
        if (!saved) {
            env.log("icon: " + saved.error());
            return;
        }
    }
}

lib::SignInPlaces sign_in_places(const InstallerEnv& env) { return {env.registry(), env.autostart_entry()}; }

Status copy_step(const InstallerEnv& env, const fs::path& running, const fs::path& folder,
                 const fs::path& target) {
    if (Status made = create_recorded(env, folder); !made) return made;
    // The install folder is still created and recorded before a repair from the installed copy
    // returns.
    if (lib::same_path(running, target)) return {};  // the installed copy repairs itself
    if (env.exists(target) && !env.remove_file(target)) {
        // A target in use: move it aside; the installed copy removes it at its next start.
        const fs::path old = folder / lib::OLD_EXE_FILE;
        (void)env.remove_file(old);
        // An old copy that will not go and a rename that fails both end the install, after the
        // earlier steps have already run.
        if (Status moved = env.rename_file(target, old); !moved) return moved;
    }
    return env.copy_executable(running, target);
}

Status register_step(const InstallerEnv& env, const fs::path& folder, const fs::path& target) {
    const platform::Registry registry = env.registry();
    // The entry is created or opened under the current user. Failing to open it ends the install
    // before any value is written.
    auto key = registry.create_key(lib::UNINSTALL_KEY);
    if (!key) return Error{key.error()};
    // The size is read from the copied target, not from the running executable; the date is the
    // local one at this moment.
    for (const auto& value : uninstall_entry(target, folder, env.version, env.local_date(),
                                             env.file_size(target))) {
        // The first value that fails stops the loop; the values already written stay in the
        // registry.
        if (Status written = env.set_value(*key, value); !written) return written;
    }
    return {};
}

}  // namespace

Status install(const InstallerEnv& env, settings::Settings& settings, bool autostart,
               const std::vector<Choice>& choices, const StepFn& step) {
    const fs::path folder = env.install_dir();
    const fs::path target = folder / lib::EXE_FILE;
    auto running = env.current_exe();
    // A failed path lookup ends the run before the first step is announced.
    if (!running) return Error{running.error()};

    step(STEP_STOP);
    env.stop_other_instances();

    step(STEP_COPY);
    if (Status copied = copy_step(env, *running, folder, target); !copied) return copied;

    step(STEP_SHORTCUT);
    // Icons and both shortcuts only log their failures; the install goes on either way.
    save_icons(env);
    const platform::ShellLink link = program_link(target);
    save_shortcut(env, start_menu_shortcut_path(env.roaming_app_data()), link);
    save_shortcut(env, menu_entry_path(env.local_app_data()), link);

    step(STEP_REGISTER);
    if (Status registered = register_step(env, folder, target); !registered) return registered;

    step(STEP_AUTOSTART);
    const lib::SignInPlaces places = sign_in_places(env);
    // The sign-in folder is created and recorded only when autostart is being turned on and the
    // desktop has such a folder.
    if (autostart && places.desktop.folder()) {
        if (Status made = create_recorded(env, *places.desktop.folder()); !made) return made;
    }
    // Called also when autostart is false, so that an existing entry is removed.
    if (Status set = env.set_autostart(places, target, autostart); !set) return set;
    // The setting is written only after the autostart change has succeeded, so the two agree.
    settings.set(lib::AUTOSTART_POINTER, SortedJson(autostart));
    for (const auto& choice : choices) {
        // Only a pointer that starts with '/' is applied; empty or other pointers are skipped
        // without a message.
        if (choice.pointer.empty() || choice.pointer.front() != '/') continue;
        settings.set(choice.pointer, SortedJson(choice.value));
    }

    step(STEP_DONE);
    return {};
}

Status uninstall(const InstallerEnv& env, bool keep_settings, const StepFn& step) {
    const fs::path folder = env.install_dir();

    step(STEP_STOP);
    env.stop_other_instances();

    step(STEP_REGISTER);
    const platform::Registry registry = env.registry();
    (void)registry.delete_tree(lib::UNINSTALL_KEY);
    // A failure here ends the uninstall after the uninstall entry has already been deleted.
    if (Status off = env.set_autostart(sign_in_places(env), folder / lib::EXE_FILE, false); !off) return off;

    step(STEP_SHORTCUT);
    for (const auto& file : {start_menu_shortcut_path(env.roaming_app_data()),
                             menu_entry_path(env.local_app_data())}) {
        // Missing files and failures are ignored, and so are the icon files below.
        if (file) (void)env.remove_file(*file);
    }
    for (const auto& icon : theme_icons(env.local_app_data())) (void)env.remove_file(icon.file);
    // The folders the installer made, deepest first, once empty; the install folder's own
    // ancestors only after it has gone.
    std::vector<fs::path> made = recorded_folders(registry);
    // Deepest first by number of path components, so /a/b/c is tried before /a/b. The sort is not
    // stable, so folders of equal depth come in no fixed order.
    std::sort(made.begin(), made.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    std::vector<fs::path> after_folder;
    const auto holds_folder = [&](const fs::path& dir) {
        // True when dir's components are a prefix of folder's, that is for folder itself and for
        // each of its ancestors. With folder /x/y/Tavrel, /x/y holds it and /x/z does not.
        return std::mismatch(dir.begin(), dir.end(), folder.begin(), folder.end()).first == dir.end();
    };
    for (const auto& dir : made) {
        if (holds_folder(dir)) {
            // The install folder is left to the delayed removal, and its ancestors wait in
            // after_folder until it is gone.
            if (dir != folder) after_folder.push_back(dir);
        } else {
            // The other folders go now, but only those that are already empty.
            env.remove_empty_dir(dir);
        }
    }
    (void)registry.delete_tree(INSTALLER_KEY);

    if (!keep_settings) {
        step(STEP_SETTINGS);
        // Roaming data is deleted at once with everything in it. Local data goes through the
        // delayed removal, under the same name check.
        if (auto roaming = env.roaming_app_data()) env.remove_tree(*roaming / common::APP_IDENTIFIER);
        if (auto local = env.local_app_data())
            schedule_dir_removal(env, *local / common::APP_IDENTIFIER, common::APP_IDENTIFIER);
    }

    step(STEP_COPY);
    // The after_folder list is still in deepest-first order, so the delayed removal tries children
    // before their parents.
    schedule_dir_removal(env, folder, INSTALL_FOLDER_NAME, after_folder);

    step(STEP_DONE);
    return {};
}

Status launch_installed(const InstallerEnv& env) {
    const fs::path folder = env.install_dir();
    // The install folder is also the working directory, so paths relative to it resolve there in
    // the started copy.
    return env.start_detached(folder / lib::EXE_FILE, folder);
}

}  // namespace tavrel::installer
