/*
 * Builds the JSON facts the page asks for: the monitor list from the main window, and the
 * installation summary from the registry and the install folder. Missing pieces turn into empty
 * arrays, null or false rather than errors.
 */
#include "launch/system_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "config/app_context.hpp"
#include "launch/autostart.hpp"
#include "platform/paths.hpp"

namespace tavrel::lib {

Json list_monitors(const shell::App& app) {
    auto window = app.get_window(config::MAIN_WINDOW);
    if (!window) return Json::array();

    std::optional<std::string> primary;
    // Two layers can fail or be empty, the question itself and the answer; either leaves primary
    // unset, and then no entry is marked primary.
    if (auto p = window->primary_monitor(); p && p->has_value()) primary = (*p)->name;

    auto monitors = window->available_monitors();
    if (!monitors) return Json::array();
    Json out = Json::array();
    for (const auto& m : *monitors) {
        // An unnamed monitor gets the id "", which can match only a primary that is itself named
        // "".
        std::string id = m.name.value_or("");
        const bool is_primary = primary && *primary == id;
        out.push_back(Json{{"id", std::move(id)},
                           {"width", m.size.width},
                           {"height", m.size.height},
                           {"primary", is_primary}});
    }
    return out;
}

Json setup_info(const shell::App& app, LaunchMode mode, const platform::Registry& registry,
                const std::filesystem::path& folder) {
    // The passed registry is paired with the current user's desktop entry, so the answer follows
    // the same two-place rule as SignInStart.
    const bool autostart = autostart_registered({registry, SignInPlaces::current_user().desktop});

    Json installed = nullptr;
    if (auto key = registry.open_key(UNINSTALL_KEY, platform::KeyAccess::read)) {
        // The installed version is reported only when the uninstall record has a text version and
        // the executable is present in the folder; otherwise installed stays null.
        if (auto version = key->query_string(DISPLAY_VERSION_VALUE)) {
            std::error_code ec;
            // Any entry counts, a dangling link included.
            if (std::filesystem::exists(std::filesystem::symlink_status(folder / EXE_FILE, ec)))
                installed = *version;
        }
    }

    return Json{{"mode", launch_mode_text(mode)},
                {"version", app.version()},
                {"installed", std::move(installed)},
                // A folder name that is not UTF-8 reads with replacement characters; the JSON writer would
                // refuse its raw bytes.
                {"dir", platform::path_text(folder)},
                {"autostart", autostart}};
}

}  // namespace tavrel::lib
