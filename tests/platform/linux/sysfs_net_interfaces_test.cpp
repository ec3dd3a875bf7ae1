/*
 * Checks SysfsNetInterfaces against fake net trees built in temporary folders, where each
 * interface folder holds an operstate file, a statistics/rx_bytes counter and, for hardware, a
 * device folder. The tests cover which rows table() keeps and how received_total sums them. They
 * also check that an unreadable root yields no total, that the sum wraps past 2^64, and that
 * sysfs_net_root takes its folder from an environment variable.
 */
#include "platform/linux/sysfs_net_interfaces.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "steam/steam_fixtures.hpp"
#include "support/scoped_env.hpp"

namespace tavrel::platform {
namespace {

namespace fs = std::filesystem;

// Each file ends in a newline, as sysfs files do, so the reader must accept the trailing newline.
// The device folder is what makes an interface count as hardware.
void add_interface(const test::TempDir& tree, const std::string& name, bool device, std::string_view state,
                   std::string_view rx) {
    test::write_text(tree / name / "operstate", std::string(state) + "\n");
    test::write_text(tree / name / "statistics/rx_bytes", std::string(rx) + "\n");
    if (device) fs::create_directories(tree.path() / name / "device");
}

// Five rows are kept: eth0, wlan0, eth1, lo and br0. eth2's counter is not a number and eth3 has
// no counter file, so both are dropped.
TEST(SysfsNetInterfaces, OnlyHardwareAdaptersThatAreUpCount) {
    test::TempDir net;
    add_interface(net, "eth0", true, "up", "1000");
    add_interface(net, "wlan0", true, "up", "234");
    add_interface(net, "eth1", true, "down", "5000");
    add_interface(net, "lo", false, "unknown", "70000");
    add_interface(net, "br0", false, "up", "90000");
    add_interface(net, "eth2", true, "up", "12x");   // a bad row is skipped
    test::write_text(net / "eth3/operstate", "up\n");             // no counters: skipped
    fs::create_directories(net.path() / "eth3/device");

    SysfsNetInterfaces interfaces(net.path());
    const auto rows = interfaces.table();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 5u);
    // 1000 + 234: eth1 is down, and lo and br0 have no device folder, so none of them add to the
    // sum.
    EXPECT_EQ(received_total(interfaces), 1234u);
}

TEST(SysfsNetInterfaces, UnreadableTableAndWrappingSum) {
    test::TempDir net;
    // A root that does not exist gives an empty total rather than zero.
    SysfsNetInterfaces missing(net.path() / "absent");
    EXPECT_FALSE(received_total(missing));

    // Two counters whose sum passes 2^64 wrap instead of overflowing.
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    add_interface(net, "eth0", true, "up", std::to_string(max));
    add_interface(net, "eth1", true, "up", "5");
    SysfsNetInterfaces interfaces(net.path());
    // (2^64 - 1) + 5 taken modulo 2^64 is 4.
    EXPECT_EQ(received_total(interfaces), 4u);
}

TEST(SysfsNetInterfaces, TheMachinesTableIsReadFromTheFolderTheEnvironmentNames) {
    test::TempDir net;
    add_interface(net, "eth0", true, "up", "4321");
    test::ScopedEnv env;

    env.set(SYSFS_NET_ROOT_ENV, net.path().string());
    EXPECT_EQ(sysfs_net_root(), net.path());
    // system_net_interfaces reads from whatever root sysfs_net_root returns.
    EXPECT_EQ(received_total(*system_net_interfaces()), 4321u);

    // Anything but an absolute path leaves the machine's own folder.
    for (const char* value : {"", "relative/net"}) {
        // Both the empty value and the relative one fall back to the default folder.
        env.set(SYSFS_NET_ROOT_ENV, value);
        EXPECT_EQ(sysfs_net_root(), fs::path("/sys/class/net")) << value;
    }
    env.unset(SYSFS_NET_ROOT_ENV);
    EXPECT_EQ(sysfs_net_root(), fs::path("/sys/class/net"));
}

}  // namespace
}  // namespace tavrel::platform
