#pragma once
// The start-at-sign-in entry: the Run value in the user's registry and its StartupApproved
// record.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "platform/registry.hpp"

namespace tavrel::lib {

inline constexpr std::string_view RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view STARTUP_APPROVED_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view AUTOSTART_VALUE = "Tavrel";
// "enabled" in the StartupApproved record: 0x02 then eleven zero bytes.
inline constexpr std::array<uint8_t, 12> STARTUP_APPROVED_ENABLED{0x02};

// Enable writes the Run value (the executable's path text and one space, no quotes, no
// arguments) and then, best effort, the StartupApproved record. Disable removes the Run
// value, ignoring every error, and leaves the record alone. Fails only when the Run key
// cannot be opened or created, or when enabling, the Run value cannot be written.
Status set_autostart(const platform::Registry& registry, const std::filesystem::path& exe,
                     bool enable);
Status set_autostart(const std::filesystem::path& exe, bool enable);

// Points an existing Run value at the installed executable when it points elsewhere. Never
// switches sign-in start on or off: an absent value, or one that is not text, stays as it is.
void repair_autostart(const platform::Registry& registry,
                      const std::filesystem::path& install_folder);
void repair_autostart();

// True when the Run value exists and reads as text, whatever path it holds.
bool autostart_registered(const platform::Registry& registry);
bool autostart_registered();

}  // namespace tavrel::lib
