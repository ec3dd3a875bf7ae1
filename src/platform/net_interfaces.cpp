/*
 * Sums the received bytes of hardware interfaces that are up; an unreadable table gives nothing,
 * not zero.
 */
#include "platform/net_interfaces.hpp"

namespace tavrel::platform {

std::optional<uint64_t> received_total(NetInterfaces& interfaces) {
    const auto rows = interfaces.table();
    if (!rows) return std::nullopt;
    uint64_t total = 0;  // unsigned: wraps modulo 2^64
    for (const auto& row : *rows)
        if (row.hardware && row.oper_up) total += row.in_octets;
    return total;
}

}  // namespace tavrel::platform
