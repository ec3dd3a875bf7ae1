#pragma once
// The power line and the system battery, in the fields of the system's power status record.

#include <cstdint>
#include <memory>

#include "base/result.hpp"

namespace tavrel::platform {

inline constexpr uint8_t kAcOffline = 0;
inline constexpr uint8_t kAcOnline = 1;
inline constexpr uint8_t kAcUnknown = 255;
// Bit 7 of battery_flag: no system battery, or its status is unknown.
inline constexpr uint8_t kNoSystemBattery = 0x80;
inline constexpr uint8_t kBatteryCharging = 0x08;
inline constexpr uint8_t kPercentUnknown = 255;

struct PowerStatusData {
    uint8_t ac_line_status = kAcUnknown;
    uint8_t battery_flag = kNoSystemBattery;
    uint8_t battery_life_percent = kPercentUnknown;
    friend bool operator==(const PowerStatusData&, const PowerStatusData&) = default;
};

class PowerStatus {
public:
    virtual ~PowerStatus() = default;
    virtual Result<PowerStatusData> read() = 0;
};

// /sys/class/power_supply of this machine, unless an executable brought its own.
std::shared_ptr<PowerStatus> desktop_power_status();
void set_desktop_power_status(std::shared_ptr<PowerStatus> status);

}  // namespace tavrel::platform
