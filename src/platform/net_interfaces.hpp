#pragma once
// The network adapters' received-byte counters, from which the Steam monitor estimates its
// download speed between Steam's own progress updates.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavrel::platform {

struct NetInterfaceRow {
    bool hardware = false;  // a physical adapter, not loopback, a bridge or a tunnel
    bool oper_up = false;
    uint64_t in_octets = 0;
};

class NetInterfaces {
public:
    virtual ~NetInterfaces() = default;
    // One row per interface; nothing when the table cannot be read.
    virtual std::optional<std::vector<NetInterfaceRow>> table() = 0;
};

// The machine's own interface table (on Linux, /sys/class/net).
std::unique_ptr<NetInterfaces> system_net_interfaces();

// Bytes received over the hardware adapters that are up. The sum wraps rather than
// overflowing; a wrap looks like a counter reset to the caller.
std::optional<uint64_t> received_total(NetInterfaces& interfaces);

}  // namespace tavrel::platform
