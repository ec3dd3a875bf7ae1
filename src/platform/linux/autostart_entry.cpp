#include "platform/autostart_entry.hpp"

#include "platform/known_folders.hpp"

namespace tavrel::platform {

AutostartEntry AutostartEntry::current_user(std::string file_name) {
    // $XDG_CONFIG_HOME, else ~/.config: the same base as roaming application data here.
    auto config = roaming_app_data();
    return AutostartEntry(config ? std::optional(*config / "autostart") : std::nullopt, std::move(file_name));
}

}  // namespace tavrel::platform
