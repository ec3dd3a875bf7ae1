/*
 * Locates, writes and removes an autostart entry's file; with no folder known, each operation
 * succeeds without touching the disk.
 */
#include "platform/autostart_entry.hpp"

#include <cerrno>
#include <system_error>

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
    // A missing file makes remove return false without setting ec, which counts as success.
    if (!std::filesystem::remove(*file(), ec) && ec) return os_error(ec);
    return {};
}

}  // namespace tavrel::platform
