/*
 * Manages start-at-sign-in through the registry alone: the Run value plus its StartupApproved
 * record. set_autostart writes or removes the value, repair_autostart re-points an existing value
 * at the installed executable, and autostart_registered reads its presence.
 */
#include "lib/autostart.hpp"

#include "base/utf.hpp"
#include "lib/launch_mode.hpp"
#include "platform/paths.hpp"

namespace tavrel::lib {

Status set_autostart(const platform::Registry& registry, const std::filesystem::path& exe,
                     bool enable) {
    // The key is created before the enable check, so disabling also fails when the Run key cannot
    // be opened or created.
    auto run = registry.create_key(RUN_KEY);
    if (!run) return error(run.error());
    if (!enable) {
        (void)run->delete_value(AUTOSTART_VALUE);
        return {};
    }
    if (auto written = run->set_string(AUTOSTART_VALUE, platform::path_text(exe) + " "); !written)
        return written;
    // The approval record's failure is ignored; only the Run value decides success.
    if (auto approved = registry.create_key(STARTUP_APPROVED_KEY))
        (void)approved->set_binary(AUTOSTART_VALUE, STARTUP_APPROVED_ENABLED);
    return {};
}

Status set_autostart(const std::filesystem::path& exe, bool enable) {
    return set_autostart(platform::Registry::current_user(), exe, enable);
}

void repair_autostart(const platform::Registry& registry,
                      const std::filesystem::path& install_folder) {
    auto run = registry.open_key(RUN_KEY, platform::KeyAccess::read);
    if (!run) return;
    auto stored = run->query_string(AUTOSTART_VALUE);
    if (!stored) return;

    const std::filesystem::path installed = install_folder / EXE_FILE;
    const std::string expected = platform::path_text(installed);
    // Trimming precedes quote stripping, so the trailing space set_autostart writes and
    // surrounding quotes do not count. For example, "\"C:\\P\\Tavrel.exe\" " cleans to
    // C:\P\Tavrel.exe, and that is compared ignoring ASCII case.
    std::string_view cleaned = trim_unicode_whitespace(*stored);
    while (!cleaned.empty() && cleaned.front() == '"') cleaned.remove_prefix(1);
    while (!cleaned.empty() && cleaned.back() == '"') cleaned.remove_suffix(1);
    if (equal_ignore_ascii_case(cleaned, expected)) return;

    (void)set_autostart(registry, installed, true);
}

void repair_autostart() { repair_autostart(platform::Registry::current_user(), install_dir()); }

bool autostart_registered(const platform::Registry& registry) {
    auto run = registry.open_key(RUN_KEY, platform::KeyAccess::read);
    // A value that exists but is not text counts as not registered.
    return run && run->query_string(AUTOSTART_VALUE).ok();
}

bool autostart_registered() { return autostart_registered(platform::Registry::current_user()); }

}  // namespace tavrel::lib
