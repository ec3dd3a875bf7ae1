/*
 * Lists network interfaces by walking the sysfs net folder, or the folder the environment variable
 * names, and building one row per subfolder. A subfolder becomes a row only when its operstate and
 * rx_bytes both read as text and the byte count parses as a whole unsigned number. read_attribute
 * cuts each attribute to its first line and drops trailing carriage returns and spaces. table()
 * marks a row as hardware when the folder has a device entry, and as up only when operstate is
 * exactly "up".
 */
#include "platform/linux/sysfs_net_interfaces.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/files.hpp"

namespace tavrel::platform {

namespace fs = std::filesystem;

namespace {

// The first line of a small attribute file, without its line end.
std::optional<std::string> read_attribute(const fs::path& path) {
    // An attribute is at most a page; the largest page a system uses is 64 KiB.
    constexpr uint64_t attribute_max_bytes = 64 << 10;
    auto text = read_regular_file(path, attribute_max_bytes);
    // An empty or unreadable file gives nothing, so the caller skips the interface instead of
    // reading it as zero.
    if (!text || text->empty()) return std::nullopt;
    // With no newline, find returns npos and substr(0, npos) keeps the whole text.
    std::string line = text->substr(0, text->find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

}  // namespace

fs::path sysfs_net_root() {
    const char* root = std::getenv(SYSFS_NET_ROOT_ENV);
    // A relative or empty value falls back to the default; "sys/net", for example, is ignored.
    if (root == nullptr || root[0] != '/') return fs::path(DEFAULT_SYSFS_NET_ROOT);
    return fs::path(root);
}

std::unique_ptr<NetInterfaces> system_net_interfaces() { return std::make_unique<SysfsNetInterfaces>(sysfs_net_root()); }

std::optional<std::vector<NetInterfaceRow>> SysfsNetInterfaces::table() {
    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    // An unreadable root gives nullopt, which a caller can tell apart from an empty table.
    if (ec) return std::nullopt;
    std::vector<NetInterfaceRow> rows;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // An error while advancing drops the whole table rather than returning a partial list.
        if (ec) return std::nullopt;
        const fs::path dir = it->path();
        const auto state = read_attribute(dir / "operstate");
        const auto rx = read_attribute(dir / "statistics" / "rx_bytes");
        if (!state || !rx) continue;
        uint64_t bytes = 0;
        const auto [end_ptr, err] = std::from_chars(rx->data(), rx->data() + rx->size(), bytes);
        // The end check rejects trailing text, so "12x" stops at 'x' and is skipped; a sign or
        // empty text fails the parse.
        if (err != std::errc() || end_ptr != rx->data() + rx->size() || rx->empty()) continue;
        NetInterfaceRow row;
        // An error while checking for the link counts as no device.
        row.hardware = fs::exists(dir / "device", ec);
        row.oper_up = *state == "up";
        row.in_octets = bytes;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace tavrel::platform
