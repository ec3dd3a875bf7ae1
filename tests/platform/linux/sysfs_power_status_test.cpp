/*
 * Tests the power-supply path in three layers. parse_power_supply_uevent turns uevent text into a
 * PowerSupply, skipping lines it cannot read. power_status_from maps a list of supplies onto the
 * AC, flag and percent fields of PowerStatusData. SysfsPowerStatus reads the uevent of each supply
 * folder under a root and feeds the result through that mapping.
 */
#include "platform/linux/sysfs_power_status.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

// A single system battery. Its stored energy gives 20000000 / 50000000 = 40 %, which differs from
// its reported capacity of 41, so tests can tell which source was used.
const char* kBattery =
    "POWER_SUPPLY_NAME=BAT0\n"
    "POWER_SUPPLY_TYPE=Battery\n"
    "POWER_SUPPLY_STATUS=Discharging\n"
    "POWER_SUPPLY_PRESENT=1\n"
    "POWER_SUPPLY_ENERGY_FULL=50000000\n"
    "POWER_SUPPLY_ENERGY_NOW=20000000\n"
    "POWER_SUPPLY_CAPACITY=41\n"
    "POWER_SUPPLY_SCOPE=System\n";

TEST(PowerSupplyUevent, ReadsTheFieldsAndSkipsTheRest) {
    // Appended lines: one without '=' is skipped, ONLINE=x is not a number and stays unset,
    // CHARGE_NOW=-5 still parses despite its carriage return, and a bare "=" or a blank line
    // changes nothing.
    const auto s = parse_power_supply_uevent(
        std::string(kBattery) + "garbage line\nPOWER_SUPPLY_ONLINE=x\nPOWER_SUPPLY_CHARGE_NOW=-5\r\n=\n\n");
    EXPECT_EQ(s.type, "Battery");
    EXPECT_EQ(s.status, "Discharging");
    EXPECT_EQ(s.scope, "System");
    EXPECT_EQ(s.present, true);
    EXPECT_EQ(s.online, std::nullopt);
    EXPECT_EQ(s.capacity, 41);
    EXPECT_EQ(s.energy_now, 20000000);
    EXPECT_EQ(s.charge_now, -5);
    EXPECT_EQ(s.charge_full, std::nullopt);

    const auto empty = parse_power_supply_uevent("");
    EXPECT_EQ(empty.type, "");
    // A number too large for the field leaves it unset instead of clamping.
    const auto huge = parse_power_supply_uevent("POWER_SUPPLY_CAPACITY=99999999999999999999999\n");
    EXPECT_EQ(huge.capacity, std::nullopt);
}

// Builds a battery supply with no energy readings, so the percent comes from its capacity alone.
PowerSupply battery(std::string status, std::optional<int64_t> capacity, std::string scope = "System") {
    PowerSupply s;
    s.type = "Battery";
    s.status = std::move(status);
    s.capacity = capacity;
    s.scope = std::move(scope);
    return s;
}
// Builds a non-battery supply of the given type with only its online flag set.
PowerSupply line(std::string type, std::optional<bool> online) {
    PowerSupply s;
    s.type = std::move(type);
    s.online = online;
    return s;
}

TEST(PowerStatusMapping, BatteriesAndLinesOntoTheStatusFields) {
    PowerSupply absent = battery("Unknown", 50);
    absent.present = false;
    PowerSupply big = battery("Discharging", 90);
    big.energy_now = 30;
    big.energy_full = 100;
    PowerSupply small = battery("Discharging", 10);
    small.energy_now = 30;
    small.energy_full = 50;
    struct Case {
        const char* what;
        std::vector<PowerSupply> supplies;
        PowerStatusData expected;
    };
    // Worked cases: two batteries with energy give (30 + 30) / (100 + 50) = 40. Two with only
    // capacity give the mean (90 + 30) / 2 = 60, and 104 is capped at 100. With no line supply,
    // Full reads as on the mains, Discharging as off and Unknown as unknown. Device-scope and
    // absent batteries are ignored.
    const Case cases[] = {
        {"nothing at all", {}, {kAcUnknown, kNoSystemBattery, kPercentUnknown}},
        {"a desktop on the mains", {line("Mains", true)}, {kAcOnline, kNoSystemBattery, kPercentUnknown}},
        {"a laptop unplugged", {line("Mains", false), battery("Discharging", 41)}, {kAcOffline, 0, 41}},
        {"charging", {line("Mains", true), battery("Charging", 80)}, {kAcOnline, 0x01 | kBatteryCharging, 80}},
        {"USB-C power counts as a line", {line("Mains", false), line("USB", true), battery("Charging", 50)},
         {kAcOnline, kBatteryCharging, 50}},
        {"no line: the battery tells", {battery("Full", 100)}, {kAcOnline, 0x01, 100}},
        {"no line, discharging", {battery("Discharging", 3)}, {kAcOffline, 0x02 | 0x04, 3}},
        {"no line, status unknown", {battery("Unknown", 60)}, {kAcUnknown, 0, 60}},
        {"a mouse battery is not the system's", {line("Mains", true), battery("Discharging", 5, "Device")},
         {kAcOnline, kNoSystemBattery, kPercentUnknown}},
        {"an absent battery is none", {absent}, {kAcUnknown, kNoSystemBattery, kPercentUnknown}},
        {"two batteries by stored energy", {line("Mains", false), big, small}, {kAcOffline, 0, 40}},
        {"capacity without energy: the mean", {battery("Discharging", 90), battery("Discharging", 30)},
         {kAcOffline, 0, 60}},
        {"an overfull capacity is capped", {battery("Full", 104)}, {kAcOnline, 0x01, 100}},
        {"no capacity at all", {battery("Discharging", std::nullopt)}, {kAcOffline, 0, kPercentUnknown}},
    };
    // Each field is cast to int so a failure prints it as a number.
    for (const auto& c : cases) {
        const auto got = power_status_from(c.supplies);
        EXPECT_EQ(got, c.expected) << c.what << ": ac " << int(got.ac_line_status) << " flag "
                                   << int(got.battery_flag) << " percent " << int(got.battery_life_percent);
    }
}

// The AC supply is offline and BAT0's energy gives 40 %, not its capacity of 41. A folder with no
// uevent file is skipped.
TEST(SysfsPowerStatus, ReadsEverySupplyFolderOfTheRoot) {
    test::TempDir root;
    test::write_text(root / "AC" / "uevent", "POWER_SUPPLY_NAME=AC\nPOWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=0\n");
    test::write_text(root / "BAT0" / "uevent", kBattery);
    std::filesystem::create_directories(root / "hidpp_battery_0");  // no uevent: skipped
    auto status = SysfsPowerStatus(root.path()).read();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (PowerStatusData{kAcOffline, 0, 40}));

    // A missing root is not an error: it reads as a machine with no system battery.
    auto none = SysfsPowerStatus(root / "missing").read();
    ASSERT_TRUE(none);
    EXPECT_EQ(none->battery_flag, kNoSystemBattery);

    test::write_text(root / "file", "x");
    // A root that is a plain file, not a folder, makes read() fail.
    EXPECT_FALSE(SysfsPowerStatus(root / "file").read());
}

}  // namespace
}  // namespace tavrel::platform
