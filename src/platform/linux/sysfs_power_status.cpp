/*
 * Turns the kernel's power-supply uevent files into one power status. read() walks the supplies
 * folder and reads each supply's uevent, capped at 16 KiB. parse_power_supply_uevent turns each
 * file into a PowerSupply, and the list goes to power_status_from. That step keeps only system
 * supplies, works out the line state and a battery percent, and sets the flag bits. Parsing and
 * mapping touch no files, so text can be fed to them directly.
 */
#include "platform/linux/sysfs_power_status.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tavrel::platform {

namespace fs = std::filesystem;

namespace {

// A uevent file is a few hundred bytes; more than this is not one.
constexpr size_t kMaxUevent = 16 * 1024;

std::optional<int64_t> integer(std::string_view v) {
    int64_t n = 0;
    const auto [end, err] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Leading spaces, a plus sign, trailing text such as "12 " and empty input all give nothing.
    if (err != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
    return n;
}

std::optional<bool> flag(std::string_view v) {
    auto n = integer(v);
    if (!n) return std::nullopt;
    return *n != 0;
}

// An empty or "Unknown" scope counts as the system's; only "Device" is left out.
bool is_system(const PowerSupply& s) { return s.scope != "Device"; }
bool is_battery(const PowerSupply& s) { return s.type == "Battery"; }

}  // namespace

PowerSupply parse_power_supply_uevent(std::string_view text) {
    PowerSupply s;
    constexpr std::string_view kPrefix = "POWER_SUPPLY_";
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline still gets handled, then the loop ends.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Lines without the prefix are skipped. A repeated key overwrites the earlier value, and a
        // malformed number resets its field to empty.
        if (!line.starts_with(kPrefix)) continue;
        line.remove_prefix(kPrefix.size());
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (key == "TYPE") s.type = value;
        else if (key == "SCOPE") s.scope = value;
        else if (key == "STATUS") s.status = value;
        else if (key == "PRESENT") s.present = flag(value);
        else if (key == "ONLINE") s.online = flag(value);
        else if (key == "CAPACITY") s.capacity = integer(value);
        else if (key == "ENERGY_NOW") s.energy_now = integer(value);
        else if (key == "ENERGY_FULL") s.energy_full = integer(value);
        else if (key == "CHARGE_NOW") s.charge_now = integer(value);
        else if (key == "CHARGE_FULL") s.charge_full = integer(value);
    }
    return s;
}

PowerStatusData power_status_from(const std::vector<PowerSupply>& supplies) {
    std::vector<const PowerSupply*> batteries;
    std::optional<bool> line_online;
    for (const auto& s : supplies) {
        if (!is_system(s)) continue;
        if (is_battery(s)) {
            // A battery with no PRESENT line counts as present; PRESENT=0 leaves it out.
            if (s.present.value_or(true)) batteries.push_back(&s);
        } else if (s.online) {
            // Any online line wins: once true it stays true. A line without ONLINE decides
            // nothing.
            line_online = line_online.value_or(false) || *s.online;
        }
    }

    PowerStatusData out;
    if (!line_online) {
        // No power line says: the batteries' own status tells whether the charger is in.
        for (const auto* b : batteries) {
            // Charging, full or not charging always wins. Discharging only sets offline while
            // nothing is decided, so one discharging and one full battery give online in either
            // order.
            if (b->status == "Charging" || b->status == "Full" || b->status == "Not charging") line_online = true;
            else if (b->status == "Discharging" && !line_online) line_online = false;
        }
    }
    out.ac_line_status = line_online ? (*line_online ? kAcOnline : kAcOffline) : kAcUnknown;
    if (batteries.empty()) return out;  // no system battery: flag 0x80, percent unknown

    // Amounts in whichever unit every battery reports; sums in double so no total overflows.
    auto ratio = [&](auto now, auto full) -> std::optional<double> {
        double n = 0, f = 0;
        for (const auto* b : batteries) {
            const auto& bn = b->*now;
            const auto& bf = b->*full;
            // Every battery must report both amounts, with full above zero and now not negative,
            // or the whole ratio fails and the next unit is tried. For 30000/50000 and 10000/50000
            // the result is 40000/100000 = 40%, weighted by size.
            if (!bn || !bf || *bf <= 0 || *bn < 0) return std::nullopt;
            n += static_cast<double>(*bn);
            f += static_cast<double>(*bf);
        }
        return n / f * 100.0;
    };
    std::optional<double> percent = ratio(&PowerSupply::energy_now, &PowerSupply::energy_full);
    if (!percent) percent = ratio(&PowerSupply::charge_now, &PowerSupply::charge_full);
    if (!percent) {
        double sum = 0;
        int n = 0;
        for (const auto* b : batteries)
            if (b->capacity && *b->capacity >= 0) {
                // A capacity above 100 counts as 100, and negative ones are skipped; capacities of
                // 80 and 40 give a mean of 60.
                sum += static_cast<double>(std::min<int64_t>(*b->capacity, 100));
                ++n;
            }
        if (n > 0) percent = sum / n;
    }

    uint8_t flags = 0;
    if (percent) {
        // Rounds, then clamps, so a battery reporting more than full (104%) gives 100.
        const double p = std::min(100.0, std::max(0.0, std::round(*percent)));
        out.battery_life_percent = static_cast<uint8_t>(p);
        // At exactly 66 or 33 neither high nor low is set; a percent of 4 sets low and critical,
        // 0x06.
        if (p > 66) flags |= 0x01;        // high
        else if (p < 33) flags |= 0x02;   // low
        if (p < 5) flags |= 0x04;         // critical
    } else {
        out.battery_life_percent = kPercentUnknown;
    }
    for (const auto* b : batteries)
        if (b->status == "Charging") flags |= kBatteryCharging;
    out.battery_flag = flags;
    return out;
}

Result<PowerStatusData> SysfsPowerStatus::read() {
    std::error_code ec;
    // An error while checking also reads as missing, giving the status of a machine with no
    // supplies.
    if (!fs::exists(root_, ec)) return power_status_from({});
    fs::directory_iterator it(root_, ec);
    if (ec) return os_error(ec);
    std::vector<PowerSupply> supplies;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return os_error(ec);
        auto text = read_regular_file(it->path() / "uevent", kMaxUevent);
        if (!text) continue;  // a supply that vanished, has no uevent or no real one
        supplies.push_back(parse_power_supply_uevent(*text));
    }
    return power_status_from(supplies);
}

}  // namespace tavrel::platform
