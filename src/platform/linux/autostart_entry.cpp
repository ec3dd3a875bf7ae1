#include "platform/autostart_entry.hpp"

#include "base/utf.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/shell_link.hpp"

namespace tavrel::platform {

AutostartEntry AutostartEntry::current_user(std::string file_name) {
    // $XDG_CONFIG_HOME, else ~/.config: the same base as roaming application data here.
    auto config = roaming_app_data();
    return AutostartEntry(config ? std::optional(*config / "autostart") : std::nullopt, std::move(file_name));
}

// A desktop entry, as the session reads it.
std::optional<AutostartFile> AutostartEntry::read() const {
    if (!folder_) return std::nullopt;
    auto text = read_regular_file(*file(), MAX_SHELL_LINK_BYTES);
    if (!text) return std::nullopt;
    const auto is = [&](const char* key, std::string_view value) {
        auto found = desktop_entry_value(*text, key);
        return found && ascii_lower(*found) == value;
    };
    return AutostartFile{parse_desktop_entry(*text),
                         !is("Hidden", "true") && !is("X-GNOME-Autostart-enabled", "false")};
}

}  // namespace tavrel::platform
