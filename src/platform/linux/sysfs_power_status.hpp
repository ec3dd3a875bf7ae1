#pragma once
// The power status from the kernel's power-supply class (/sys/class/power_supply): each
// supply's `uevent` file, mapped onto the system's power status fields. Supplies whose scope
// is "Device" (a mouse's or a headset's battery) are not the system's and are left out.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/power_status.hpp"

namespace tavrel::platform {

inline constexpr const char* DEFAULT_POWER_SUPPLY_ROOT = "/sys/class/power_supply";

// One supply's uevent, as far as the mapping needs it. Unknown or unreadable values stay
// empty.
struct PowerSupply {
    std::string type;    // "Battery", "Mains", "USB", ...
    std::string scope;   // "System", "Device", "Unknown" or empty
    std::string status;  // "Charging", "Discharging", "Full", "Not charging", ...
    std::optional<bool> present;
    std::optional<bool> online;
    std::optional<int64_t> capacity;  // percent
    std::optional<int64_t> energy_now, energy_full;
    std::optional<int64_t> charge_now, charge_full;
};

// Reads the KEY=VALUE lines of a uevent file; anything else is skipped.
PowerSupply parse_power_supply_uevent(std::string_view text);

// The status of the system's batteries and power lines:
// - no system battery: bit 0x80 set, percent 255;
// - percent: stored energy (or charge) of all batteries against their full amount, else the
//   mean of their capacities, else 255;
// - line online: any power line online; without a power line that tells, from the batteries'
//   status (charging or full: online; discharging: offline), else unknown.
PowerStatusData power_status_from(const std::vector<PowerSupply>& supplies);

class SysfsPowerStatus final : public PowerStatus {
public:
    explicit SysfsPowerStatus(std::filesystem::path root = DEFAULT_POWER_SUPPLY_ROOT) : root_(std::move(root)) {}
    // A missing folder is a machine without supplies; an unreadable one is an error.
    Result<PowerStatusData> read() override;

private:
    std::filesystem::path root_;
};

}  // namespace tavrel::platform
