/*
 * Builds a fake sysfs net class tree in a temporary folder and reads it through
 * SysfsNetInterfaces. Its table lists interfaces, and received_total sums the received-byte
 * counters of hardware adapters that are up.
 */
#include "platform/linux/sysfs_net_interfaces.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "steam/temp_tree.hpp"

namespace tavrel::platform {
namespace {

namespace fs = std::filesystem;
using steam::testing::TempTree;

// Lays out one interface folder: operstate, statistics/rx_bytes, and a device subfolder only for
// hardware.
void add_interface(const TempTree& tree, const std::string& name, bool device, std::string_view state,
                   std::string_view rx) {
    tree.write(name + "/operstate", std::string(state) + "\n");
    tree.write(name + "/statistics/rx_bytes", std::string(rx) + "\n");
    if (device) fs::create_directories(tree.root() / name / "device");
}

TEST(SysfsNetInterfaces, OnlyHardwareAdaptersThatAreUpCount) {
    TempTree net;
    add_interface(net, "eth0", true, "up", "1000");
    add_interface(net, "wlan0", true, "up", "234");
    add_interface(net, "eth1", true, "down", "5000");
    add_interface(net, "lo", false, "unknown", "70000");
    add_interface(net, "br0", false, "up", "90000");
    add_interface(net, "eth2", true, "up", "12x");   // a bad row is skipped
    net.write("eth3/operstate", "up\n");             // no counters: skipped
    fs::create_directories(net.root() / "eth3/device");

    SysfsNetInterfaces interfaces(net.root());
    const auto rows = interfaces.table();
    ASSERT_TRUE(rows);
    // Five rows: every folder with a readable counter, including down and virtual ones; eth2 and
    // eth3 have none readable.
    EXPECT_EQ(rows->size(), 5u);
    // Only eth0 and wlan0 have a device and are up: 1000 + 234 = 1234.
    EXPECT_EQ(received_total(interfaces), 1234u);
}

TEST(SysfsNetInterfaces, UnreadableTableAndWrappingSum) {
    TempTree net;
    SysfsNetInterfaces missing(net.root() / "absent");
    // A missing table gives no total rather than zero.
    EXPECT_FALSE(received_total(missing));

    // Two counters whose sum passes 2^64 wrap instead of overflowing.
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    add_interface(net, "eth0", true, "up", std::to_string(max));
    add_interface(net, "eth1", true, "up", "5");
    SysfsNetInterfaces interfaces(net.root());
    // The sum is taken modulo 2^64: max + 5 wraps to 4.
    EXPECT_EQ(received_total(interfaces), 4u);
}

}  // namespace
}  // namespace tavrel::platform
