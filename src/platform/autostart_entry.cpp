#include "platform/autostart_entry.hpp"

#include <cerrno>
#include <system_error>

#include "base/utf.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tavrel::platform {

std::optional<std::filesystem::path> AutostartEntry::file() const {
    if (!folder_) return std::nullopt;
    return *folder_ / file_name_;
}

Status AutostartEntry::write(const ShellLink& link) const {
    if (!folder_) return {};
    if (Status made = create_dirs(*folder_); !made) return made;
    return save_shell_link(*file(), link);
}

Status AutostartEntry::remove() const {
    if (!folder_) return {};
    std::error_code ec;
    if (!std::filesystem::remove(*file(), ec) && ec) return os_error(ec);
    return {};
}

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
