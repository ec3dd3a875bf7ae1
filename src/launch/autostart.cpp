/*
 * Keeps the start-at-sign-in registration in two places, the Run value in the given registry and
 * the desktop's own autostart entry, and treats them as one switch. set_autostart writes or
 * removes both, repair_autostart re-points whatever is already there at the installed executable,
 * and autostart_registered reads both back. Each has a variant for the current user's places,
 * which builds them with SignInPlaces::current_user on every call.
 */
#include "launch/autostart.hpp"

#include <string>

#include "base/utf.hpp"
#include "launch/launch_mode.hpp"
#include "platform/paths.hpp"
#include "program/app_dirs.hpp"

namespace tavrel::lib {

// The registry half and the desktop half of the current user's places, with the desktop entry
// named after the application identifier.
SignInPlaces SignInPlaces::current_user() {
    return {platform::Registry::current_user(),
            platform::AutostartEntry::current_user(std::string(common::APP_IDENTIFIER) + ".desktop")};
}

// The link runs `exe` from its own folder, under the Run value's name and with the application
// identifier as its icon. repair_autostart compares stored entries against this result, so
// changing any field here makes every older entry count as outdated.
platform::ShellLink autostart_link(const std::filesystem::path& exe) {
    platform::ShellLink link{exe, exe.parent_path(), std::string(AUTOSTART_VALUE)};
    link.icon = std::string(common::APP_IDENTIFIER);
    return link;
}

// On disable the desktop entry is removed even when the Run key then fails to open, and that key
// failure is still returned. On enable, a Run write failure stops before the desktop entry is
// touched, and the desktop write's status is the result.
Status set_autostart(const SignInPlaces& places, const std::filesystem::path& exe, bool enable) {
    if (!enable) {
        // The entry goes first: it is what the desktop acts on, even when the registry is out
        // of reach.
        (void)places.desktop.remove();
        auto run = places.registry.create_key(RUN_KEY);
        if (!run) return error(run.error());
        (void)run->delete_value(AUTOSTART_VALUE);
        return {};
    }
    auto run = places.registry.create_key(RUN_KEY);
    if (!run) return error(run.error());
    if (auto written = run->set_string(AUTOSTART_VALUE, platform::path_text(exe) + " "); !written)
        return written;
    if (auto approved = places.registry.create_key(STARTUP_APPROVED_KEY))
        (void)approved->set_binary(AUTOSTART_VALUE, STARTUP_APPROVED_ENABLED);
    return places.desktop.write(autostart_link(exe));
}

Status set_autostart(const std::filesystem::path& exe, bool enable) {
    return set_autostart(SignInPlaces::current_user(), exe, enable);
}

// Any failure to read the Run value ends the repair untouched, so an absent value never gets
// switched on here.
void repair_autostart(const SignInPlaces& places, const std::filesystem::path& install_folder) {
    auto run = places.registry.open_key(RUN_KEY, platform::KeyAccess::read);
    if (!run) return;
    auto stored = run->query_string(AUTOSTART_VALUE);
    if (!stored) return;

    const std::filesystem::path installed = install_folder / EXE_FILE;
    const std::string expected = platform::path_text(installed);
    // Trimming comes before quote stripping, so the trailing space that set_autostart appends, and
    // quotes around the path, do not block a match; the comparison ignores ASCII case only.
    std::string_view cleaned = trim_unicode_whitespace(*stored);
    while (!cleaned.empty() && cleaned.front() == '"') cleaned.remove_prefix(1);
    while (!cleaned.empty() && cleaned.back() == '"') cleaned.remove_suffix(1);
    // A mismatch rewrites both places through the enable path, and that path also rewrites the
    // desktop entry, so nothing more is needed.
    if (!equal_ignore_ascii_case(cleaned, expected)) {
        (void)set_autostart(places, installed, true);
        return;
    }
    if (!places.desktop.used()) return;
    const auto entry = places.desktop.read();
    // An entry the desktop has switched off stays off, and one equal to the expected link needs no
    // write. A failed read falls through and writes the entry again.
    if (entry && (!entry->enabled || entry->link == autostart_link(installed))) return;
    (void)places.desktop.write(autostart_link(installed));
}

void repair_autostart() { repair_autostart(SignInPlaces::current_user(), install_dir()); }

// The path held in the Run value is not checked; only its presence as text, and where the desktop
// keeps an entry, that entry being on.
bool autostart_registered(const SignInPlaces& places) {
    auto run = places.registry.open_key(RUN_KEY, platform::KeyAccess::read);
    if (!run || !run->query_string(AUTOSTART_VALUE).ok()) return false;
    if (!places.desktop.used()) return true;
    const auto entry = places.desktop.read();
    return entry && entry->enabled;
}

bool autostart_registered() { return autostart_registered(SignInPlaces::current_user()); }

}  // namespace tavrel::lib
