#pragma once
// Network counters from sysfs: one folder per interface under /sys/class/net. An interface
// backed by a device has a "device" link (loopback, bridges, veth and tun devices have none).

#include <filesystem>
#include <string_view>

#include "platform/net_interfaces.hpp"

namespace tavrel::platform {

inline constexpr std::string_view DEFAULT_SYSFS_NET_ROOT = "/sys/class/net";
// Names another folder laid out like /sys/class/net (an absolute path), so a scripted run can
// feed the counters without touching the machine's own.
inline constexpr const char* SYSFS_NET_ROOT_ENV = "TAVREL_SYSFS_NET_ROOT";

// The folder system_net_interfaces() reads: $TAVREL_SYSFS_NET_ROOT when it is absolute, else
// /sys/class/net.
std::filesystem::path sysfs_net_root();

class SysfsNetInterfaces final : public NetInterfaces {
public:
    explicit SysfsNetInterfaces(std::filesystem::path root = DEFAULT_SYSFS_NET_ROOT) : root_(std::move(root)) {}

    std::optional<std::vector<NetInterfaceRow>> table() override;

private:
    std::filesystem::path root_;
};

}  // namespace tavrel::platform
