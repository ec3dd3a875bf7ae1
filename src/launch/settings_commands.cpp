/*
 * Applies a whole settings document in a fixed order. It checks nesting depth, persists through
 * the store, brings the sign-in entry in line with the document's autostart flag, and then tells
 * the page.
 */
#include "launch/settings_commands.hpp"

#include "base/json_parse.hpp"
#include "base/log.hpp"

namespace tavrel::lib {

// When the question fails and on is wanted, enable is still tried; when it fails and off is
// wanted, nothing is done.
void sync_autostart(shell::Autostart& facility, bool wanted) {
    auto on = facility.is_enabled();
    if (on && *on == wanted) return;
    if (!on && !wanted) return;
    Status changed = wanted ? facility.enable() : facility.disable();
    if (!changed) diag("autostart: " + changed.error());
}

Status set_settings(const shell::App& app, settings::Settings& store, const Json& value) {
    // The file must load again: the loader refuses deeper documents.
    if (nests_deeper_than(value, MAX_JSON_DEPTH))
        return error("settings nest deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    const SortedJson tree(value);
    if (Status written = store.replace(tree); !written) return written;

    const SortedJson* autostart = settings::find(tree, AUTOSTART_POINTER);
    // Only a JSON boolean true counts; a missing member, or a value such as "true" as text, means
    // off.
    const bool wanted = autostart && autostart->is_boolean() && autostart->get<bool>();
    // Runs only after a successful store write, and only when the shell provides the facility.
    if (auto facility = app.autostart()) sync_autostart(*facility, wanted);

    (void)app.emit(SETTINGS_CHANGED_EVENT, value);
    return {};
}

}  // namespace tavrel::lib
