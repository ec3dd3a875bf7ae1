/*
 * Reads the system's adapter table through GetIfTable2 and returns one row per adapter: whether it
 * is hardware, whether it is up, and its received octets.
 */
#include "platform/net_interfaces.hpp"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

namespace tavrel::platform {
namespace {

// The adapter table (GetIfTable2): received octets, whether the adapter is hardware and up.
class IfTableInterfaces final : public NetInterfaces {
public:
    std::optional<std::vector<NetInterfaceRow>> table() override {
        MIB_IF_TABLE2* table = nullptr;
        if (::GetIfTable2(&table) != NO_ERROR || !table) return std::nullopt;
        std::vector<NetInterfaceRow> rows;
        // A failed or empty query has already returned nothing.
        rows.reserve(table->NumEntries);
        for (ULONG i = 0; i < table->NumEntries; ++i) {
            const MIB_IF_ROW2& row = table->Table[i];
            // Each row copies its fields by value, so nothing points into the table once it is
            // freed.
            rows.push_back({row.InterfaceAndOperStatusFlags.HardwareInterface != FALSE,
                            row.OperStatus == IfOperStatusUp, row.InOctets});
        }
        ::FreeMibTable(table);
        return rows;
    }
};

}  // namespace

std::unique_ptr<NetInterfaces> system_net_interfaces() { return std::make_unique<IfTableInterfaces>(); }

}  // namespace tavrel::platform
