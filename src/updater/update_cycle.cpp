/*
 * Runs one update check from end to end, and the periodic loop that repeats it.
 * check_and_install_update first passes the ready and busy guards. It then asks env.updater for an
 * update and downloads it, reporting each stage through env.emit. Next it swaps the executable in
 * the install folder through SwapFiles, then records the version in the registry and saves the
 * manifest's changelog. UPDATE_READY and UPDATE_BUSY are process-wide, so the page's command and
 * the task started by spawn_auto_update share them.
 */
#include "updater/update_cycle.hpp"

#include <thread>

#include "base/log.hpp"
#include "base/saturate.hpp"
#include "launch/launch_mode.hpp"
#include "launch/system_commands.hpp"
#include "platform/executable_file.hpp"
#include "platform/files.hpp"
#include "program/app_dirs.hpp"
#include "settings/settings.hpp"

namespace tavrel::updater {

namespace fs = std::filesystem;

namespace {

// Clears UPDATE_BUSY however the check ends, an exception included.
struct BusyRelease {
    ~BusyRelease() { UPDATE_BUSY.store(false); }
};

void save_changelog(const fs::path& path, const Json& changelog) {
    if (!platform::create_dirs(path.parent_path())) return;
    std::string text;
    try {
        // With indent -1 the output is compact. The replace handler substitutes invalid UTF-8 in
        // strings instead of throwing; any other throw skips the save and leaves the earlier file.
        text = changelog.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (...) {
        return;
    }
    (void)platform::write_file_atomic(path, text, 0644);
}

}  // namespace

Json update_status_json(const UpdateStatus& s) {
    Json j = Json::object();
    j["state"] = s.state;
    j["version"] = s.version ? Json(*s.version) : Json(nullptr);
    j["progress"] = s.progress ? Json(*s.progress) : Json(nullptr);
    j["error"] = s.error ? Json(*s.error) : Json(nullptr);
    return j;
}

SwapFiles SwapFiles::real() {
    return {platform::write_executable, platform::remove_file, platform::rename_path, platform::sync_folder};
}

CycleEnv CycleEnv::for_app(const shell::App& app) {
    CycleEnv env;
    env.emit = [app](const UpdateStatus& s) { (void)app.emit(UPDATE_STATUS_EVENT, update_status_json(s)); };
    env.updater = [app] { return app.updater(); };
    env.install_dir = lib::install_dir();
    env.registry = platform::Registry::current_user();
    env.changelog_path = updater::changelog_path();
    return env;
}

std::optional<fs::path> changelog_path() {
    if (auto dir = common::roaming_app_dir()) return *dir / "changelog.json";
    return std::nullopt;
}

void write_display_version(const platform::Registry& registry, const std::string& version) {
    auto key = registry.open_key(lib::UNINSTALL_KEY, platform::KeyAccess::write);
    if (!key) return;
    (void)key->set_string(lib::DISPLAY_VERSION_VALUE, version);
}

CheckResult check_and_install_update(const CycleEnv& env) {
    // Once an update is installed in this run, every call answers "nothing" and emits no status at
    // all.
    if (UPDATE_READY.load()) return std::optional<std::string>();
    // exchange sets the flag and returns its old value in one step, so of two overlapping checks
    // only one gets past this line.
    if (UPDATE_BUSY.exchange(true)) return error(std::string(BUSY_TEXT));
    // Created only after this check won the exchange, so a call refused with "busy" never clears
    // the flag of the check that is running.
    BusyRelease release;

    // Every failure after the guards is logged, emitted as an "error" status carrying the text,
    // and returned as the error.
    auto fail = [&](const std::string& text) -> CheckResult {
        diag("update: " + text);
        env.emit({"error", std::nullopt, std::nullopt, text});
        return error(text);
    };

    env.emit({"checking", std::nullopt, std::nullopt, std::nullopt});
    auto checked = env.updater()->check();
    if (!checked) return fail(checked.error());
    if (!*checked) {
        env.emit({"latest", std::nullopt, std::nullopt, std::nullopt});
        return std::optional<std::string>();
    }
    shell::Update& update = **checked;
    const std::string version = update.version();

    env.emit({"downloading", version, 0.0, std::nullopt});
    std::uint64_t downloaded = 0;
    std::optional<std::int64_t> last_percent;
    // The byte count grows on every chunk. Without a total, no progress is emitted.
    auto bytes = update.download([&](std::size_t length, std::optional<std::uint64_t> total) {
        downloaded += length;
        if (!total) return;
        const double fraction = static_cast<double>(downloaded) / static_cast<double>(*total);
        // Worked example: total 1000 with 3-byte chunks. The first chunk gives 0.003, which is 0
        // percent, and is emitted because last_percent is still empty. The next emit comes at 12
        // bytes, when the percent reaches 1. So at most one emit per whole percent, 0 to 100.
        const auto percent = saturate_cast<std::int64_t>(fraction * 100.0);
        if (last_percent == percent) return;
        last_percent = percent;
        env.emit({"downloading", version, fraction, std::nullopt});
    });
    if (!bytes) return fail(bytes.error());

    // The swap. Only verified bytes get here.
    const fs::path exe = env.install_dir / lib::EXE_FILE;
    const fs::path fresh = env.install_dir / lib::NEW_EXE_FILE;
    const fs::path old = env.install_dir / lib::OLD_EXE_FILE;
    const std::string_view data(*bytes);
    // The new executable is written under its own name first, so a failed write leaves the current
    // executable untouched.
    if (Status written = env.files.write_executable(fresh, data); !written) return fail(written.error());
    (void)env.files.remove(old);
    if (Status moved = env.files.rename(exe, old); !moved) return fail(moved.error());
    // If the fresh file cannot take the executable's name, the old one is moved back and the
    // folder synced, so the install folder still holds an executable before the error is reported.
    if (Status placed = env.files.rename(fresh, exe); !placed) {
        (void)env.files.rename(old, exe);
        env.files.sync_folder(env.install_dir);
        return fail(placed.error());
    }
    env.files.sync_folder(env.install_dir);

    // The registry entry and the changelog are written only after the swap. Neither can fail the
    // check.
    write_display_version(env.registry, version);
    if (env.changelog_path) {
        const Json& manifest = update.manifest();
        // Notes are saved only when the manifest is an object with a "changelog" key; otherwise
        // the earlier changelog.json stays.
        if (manifest.is_object())
            if (auto changelog = manifest.find("changelog"); changelog != manifest.end())
                save_changelog(*env.changelog_path, *changelog);
    }

    // Set only after the swap succeeded, so a check that failed above leaves later checks free to
    // try again.
    UPDATE_READY.store(true);
    env.emit({"ready", version, std::nullopt, std::nullopt});
    return std::optional<std::string>(version);
}

void auto_update_loop(const AutoUpdateEnv& env) {
    // A false answer from sleep ends the loop. The setting is read again on each pass, so turning
    // auto-update on or off takes effect at the next wake. Each period is counted from the end of
    // the previous check.
    if (!env.sleep(FIRST_CHECK_DELAY)) return;
    for (;;) {
        if (switch_on(env.setting, AUTO_UPDATE_POINTER)) env.check();
        if (!env.sleep(CHECK_PERIOD)) return;
    }
}

void spawn_auto_update(const shell::App& app) {
    app.spawn_task([app] {
        AutoUpdateEnv env;
        // The task runtime gives a blocking task a thread of its own, so a plain sleep is the
        // wait on its pool.
        env.sleep = [](std::chrono::seconds d) {
            std::this_thread::sleep_for(d);
            return true;
        };
        // Without a Settings state, every read answers nothing.
        if (auto store = app.try_state<settings::Settings>())
            env.setting = settings::setting_reader(store);
        else
            env.setting = [](std::string_view) { return std::optional<SortedJson>(); };
        env.check = [app] {
            // Its failures are already reported; nothing may end the task.
            try {
                (void)check_and_install_update(CycleEnv::for_app(app));
            } catch (...) {
            }
        };
        auto_update_loop(env);
    });
}

}  // namespace tavrel::updater
