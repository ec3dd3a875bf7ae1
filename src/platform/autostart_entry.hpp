#pragma once
// The desktop's own list of programs it starts at sign-in, kept beside the Run value. On a
// Linux desktop that list is the XDG autostart folder ($XDG_CONFIG_HOME/autostart): the
// session starts its desktop entries at log-in, and nothing there reads the Run value. Where
// the system reads the Run value itself there is no such list; the entry is then "unused" and
// every operation on it does nothing.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/shell_link.hpp"

namespace tavrel::platform {

// What a present entry holds.
struct AutostartFile {
    ShellLink link;
    // False when the desktop has switched the entry off (Hidden=true, or
    // X-GNOME-Autostart-enabled=false, which the session's own settings write).
    bool enabled = true;
};

class AutostartEntry {
public:
    // The entry `file_name` in `folder`; no folder: this desktop keeps no such list.
    AutostartEntry(std::optional<std::filesystem::path> folder, std::string file_name)
        : folder_(std::move(folder)), file_name_(std::move(file_name)) {}

    // The current user's entry `file_name` (a desktop file name such as "x.desktop"): in the
    // autostart folder below $XDG_CONFIG_HOME (else ~/.config) on Linux; unused when neither
    // is known.
    static AutostartEntry current_user(std::string file_name);

    bool used() const { return folder_.has_value(); }
    const std::optional<std::filesystem::path>& folder() const { return folder_; }
    std::optional<std::filesystem::path> file() const;

    // Makes the desktop start `link` at sign-in, creating the folder when missing and
    // replacing an entry already there.
    Status write(const ShellLink& link) const;
    // Removes the entry; one already gone is fine.
    Status remove() const;
    // The entry as the desktop would read it; nothing when it is missing, not a regular file,
    // too large or unreadable.
    std::optional<AutostartFile> read() const;

private:
    std::optional<std::filesystem::path> folder_;
    std::string file_name_;
};

}  // namespace tavrel::platform
