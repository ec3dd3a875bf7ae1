// A power-supply uevent file (/sys/class/power_supply/*/uevent), and the power status built
// from several of them.

#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/linux/sysfs_power_status.hpp"

using namespace tavrel;
using namespace tavrel::platform;

namespace {

void check_status(const PowerStatusData& s, bool any_battery) {
    TAVREL_FUZZ_CHECK(s.ac_line_status == kAcOnline || s.ac_line_status == kAcOffline ||
                      s.ac_line_status == kAcUnknown);
    if (!any_battery) {
        TAVREL_FUZZ_CHECK(s.battery_flag == kNoSystemBattery);
        TAVREL_FUZZ_CHECK(s.battery_life_percent == kPercentUnknown);
        return;
    }
    TAVREL_FUZZ_CHECK(s.battery_life_percent <= 100 || s.battery_life_percent == kPercentUnknown);
    TAVREL_FUZZ_CHECK((s.battery_flag & kNoSystemBattery) == 0);
}

bool counts_as_battery(const PowerSupply& s) {
    return s.scope != "Device" && s.type == "Battery" && s.present.value_or(true);
}

}  // namespace

// Each input holds up to four uevent files separated by a NUL byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Fields files(fuzz::as_text(data, size), '\0');
    std::vector<PowerSupply> supplies;
    bool any_battery = false;
    for (int i = 0; i < 4; ++i) {
        const std::string_view text = i < 3 ? files.next() : files.rest();
        PowerSupply supply = parse_power_supply_uevent(text);
        // A later line wins, so the file twice reads as once (each copy ending in a line feed).
        std::string once(text);
        if (once.empty() || once.back() != '\n') once += '\n';
        const PowerSupply twice = parse_power_supply_uevent(once + once);
        TAVREL_FUZZ_CHECK(twice.type == supply.type && twice.scope == supply.scope &&
                          twice.status == supply.status && twice.present == supply.present &&
                          twice.online == supply.online && twice.capacity == supply.capacity &&
                          twice.energy_now == supply.energy_now && twice.energy_full == supply.energy_full &&
                          twice.charge_now == supply.charge_now && twice.charge_full == supply.charge_full);
        any_battery = any_battery || counts_as_battery(supply);
        supplies.push_back(std::move(supply));
        check_status(power_status_from(supplies), any_battery);
    }
    return 0;
}
