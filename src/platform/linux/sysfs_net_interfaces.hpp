#pragma once
// Network counters from sysfs: one folder per interface under /sys/class/net. An interface
// backed by a device has a "device" link (loopback, bridges, veth and tun devices have none).

#include <filesystem>

#include "platform/net_interfaces.hpp"

namespace tavrel::platform {

class SysfsNetInterfaces final : public NetInterfaces {
public:
    explicit SysfsNetInterfaces(std::filesystem::path root = "/sys/class/net") : root_(std::move(root)) {}

    std::optional<std::vector<NetInterfaceRow>> table() override;

private:
    std::filesystem::path root_;
};

}  // namespace tavrel::platform
