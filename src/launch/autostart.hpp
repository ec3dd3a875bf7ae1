#pragma once
// The start-at-sign-in entry: the Run value in the user's registry and its StartupApproved
// record, and beside them the desktop's own autostart entry where the desktop keeps one (on
// Linux the Run value is read by nothing).

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "platform/autostart_entry.hpp"
#include "platform/registry.hpp"

namespace tavrel::lib {

inline constexpr std::string_view RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view STARTUP_APPROVED_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view AUTOSTART_VALUE = "Tavrel";

// "enabled" in the StartupApproved record: 0x02 then eleven zero bytes.
inline constexpr std::array<uint8_t, 12> STARTUP_APPROVED_ENABLED{0x02};

// Where the entry is kept.
struct SignInPlaces {
    platform::Registry registry;
    platform::AutostartEntry desktop;
    // The current user's registry and autostart entry ("com.halvo.tavrel.desktop").
    static SignInPlaces current_user();
};

// The desktop entry that starts `exe` at sign-in: the program's name, icon and folder.
platform::ShellLink autostart_link(const std::filesystem::path& exe);

// Enable writes the Run value (the executable's path text and one space, no quotes, no
// arguments), then, best effort, the StartupApproved record, then the desktop's entry. Disable
// removes the desktop's entry and the Run value, ignoring every error, and leaves the record
// alone. Fails only when the Run key cannot be opened or created, or when enabling, the Run
// value or the desktop's entry cannot be written.
Status set_autostart(const SignInPlaces& places, const std::filesystem::path& exe, bool enable);
Status set_autostart(const std::filesystem::path& exe, bool enable);

// Points an existing Run value at the installed executable when it points elsewhere, and
// likewise writes the desktop's entry again when it is missing or starts another program.
// Never switches sign-in start on or off: an absent Run value, or one that is not text, stays
// as it is, and so does an entry the desktop has switched off.
void repair_autostart(const SignInPlaces& places, const std::filesystem::path& install_folder);
void repair_autostart();

// True when the Run value exists and reads as text, whatever path it holds, and the desktop's
// entry (where it keeps one) is there and switched on.
bool autostart_registered(const SignInPlaces& places);
bool autostart_registered();

}  // namespace tavrel::lib
