#pragma once
// The Steam download monitor: once a second it reads what Steam is downloading, carries the
// progress forward between Steam's manifest writes with the bytes the network adapters
// receive, smooths a speed, works out the time left and sends "steam" when any of it changes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/ports.hpp"
#include "steam/steam_files.hpp"

namespace tavrel::steam {

// The "steam" payload.
struct SteamProgress {
    uint32_t app_id = 0;
    std::string name;
    std::string phase;
    uint64_t downloaded = 0;
    uint64_t total = 0;
    double speed_bps = 0;
    std::optional<double> eta_secs;
    bool done = false;

    // Exact comparison of every field: any change is sent.
    bool operator==(const SteamProgress&) const = default;
};

Json steam_progress_json(const SteamProgress& progress);

inline constexpr std::string_view steam_event = "steam";
inline constexpr std::string_view steam_setting = "/modules/steam";
inline constexpr std::chrono::seconds steam_pass_interval{1};
// Received bytes still count this long after Steam's own figure last grew.
inline constexpr std::chrono::seconds manifest_window{90};
inline constexpr double min_sample_seconds = 0.2;
inline constexpr double speed_floor_bps = 1024;

// Progress, speed and time left for one download, from Steam's figures and the adapters'
// received-byte total. Lives as long as the monitor; starts afresh for a new app or when
// Steam's figure goes back.
class SteamTracker {
public:
    using TimePoint = std::chrono::steady_clock::duration;

    // One pass; `net_total` is nothing when the counters could not be read.
    SteamProgress update(const SteamSnapshot& snapshot, std::optional<uint64_t> net_total, TimePoint now);

private:
    uint32_t tracked_app_ = 0;
    uint64_t manifest_mark_ = 0;
    uint64_t estimate_ = 0;
    uint64_t last_total_ = 0;
    std::optional<TimePoint> last_sample_;
    std::optional<TimePoint> manifest_moved_;
    double speed_ = 0;
};

// What the page has been sent, and what to send next. Each call returns the payload to send
// (a record or null), or nothing when nothing is to be sent.
class SteamReporter {
public:
    std::optional<Json> on_record(const SteamProgress& record);
    std::optional<Json> on_no_snapshot();
    std::optional<Json> on_off();

private:
    // Nothing or null sent last when empty; a finished record has `done` set.
    std::optional<SteamProgress> last_sent_;
};

using SteamSnapshotFn = std::function<std::optional<SteamSnapshot>()>;
using NetTotalFn = std::function<std::optional<uint64_t>()>;

class SteamMonitor {
public:
    SteamMonitor(SettingFn setting, SteamSnapshotFn snapshot, NetTotalFn net_total, Clock& clock, EmitFn emit)
        : setting_(std::move(setting)),
          snapshot_(std::move(snapshot)),
          net_total_(std::move(net_total)),
          clock_(clock),
          emit_(std::move(emit)) {}

    // One pass without the sleep before it.
    void pass();

private:
    void send(const std::optional<Json>& payload);

    SettingFn setting_;
    SteamSnapshotFn snapshot_;
    NetTotalFn net_total_;
    Clock& clock_;
    EmitFn emit_;
    SteamTracker tracker_;
    SteamReporter reporter_;
};

// Sleeps a second before each pass, forever.
[[noreturn]] void run_steam_monitor(SteamMonitor& monitor, Clock& clock);

// The monitor over the real Steam files (root from `registry_value`, else the Steam client's
// registry under `home`), the machine's network adapters and the system clock.
[[noreturn]] void steam_thread(EmitFn emit, SettingFn setting, SteamRootFn registry_value,
                               std::optional<std::filesystem::path> home);

// The same with the root from the current user's registry and $HOME: the thread body.
[[noreturn]] void steam_thread(EmitFn emit, SettingFn setting);

}  // namespace tavrel::steam
