#include "platform/autostart_entry.hpp"

namespace tavrel::platform {

// The system reads the Run value itself: there is no other list to keep beside it.
AutostartEntry AutostartEntry::current_user(std::string file_name) {
    return AutostartEntry(std::nullopt, std::move(file_name));
}

// An entry in a given folder is a shortcut, as save_shell_link writes it; a shortcut has no
// switch of its own, so a present one is on.
std::optional<AutostartFile> AutostartEntry::read() const {
    if (!folder_) return std::nullopt;
    auto link = read_shell_link(*file());
    if (!link) return std::nullopt;
    return AutostartFile{std::move(*link), true};
}

}  // namespace tavrel::platform
