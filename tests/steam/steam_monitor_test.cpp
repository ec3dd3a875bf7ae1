#include "steam/steam_monitor.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/net_interfaces.hpp"
#include "steam/steam_root.hpp"
#include "steam/steam_fixtures.hpp"
#ifndef _WIN32
#include "platform/linux/sysfs_net_interfaces.hpp"
#endif

namespace tavrel::steam {
namespace {

using namespace std::chrono_literals;
using testing::read_fixture;

SteamSnapshot downloading(uint64_t d, uint64_t t = 10'000'000, uint32_t app = 730) {
    return {app, "Sample Game", "downloading", d, t, true};
}

// Drives a tracker one pass at a time, the network total given as a running sum.
struct TrackerRun {
    SteamTracker tracker;
    std::chrono::steady_clock::duration now{};
    uint64_t total = 50'000'000;

    SteamProgress pass(const SteamSnapshot& snap, std::optional<uint64_t> received, std::chrono::nanoseconds step = 1s) {
        now += step;
        if (received) total += *received;
        return tracker.update(snap, received ? std::optional(total) : std::nullopt, now);
    }
    SteamProgress pass_with_total(const SteamSnapshot& snap, uint64_t new_total, std::chrono::nanoseconds step = 1s) {
        now += step;
        total = new_total;
        return tracker.update(snap, total, now);
    }
};

TEST(SteamTracker, ProgressBetweenManifestUpdates) {
    struct Row {
        uint64_t d, received, downloaded;
        double speed;
        std::optional<double> eta;
    } rows[] = {
        {1'000'000, 0, 1'000'000, 0, std::nullopt},  // first pass: the base only
        {1'000'000, 2'000'000, 3'000'000, 2'000'000, 3.5},
        {1'000'000, 1'000'000, 4'000'000, 1'600'000, 3.75},
        {5'000'000, 500'000, 5'000'000, 1'160'000, 5'000'000 / 1'160'000.0},  // jumps to Steam's figure
        {5'000'000, 900, 5'000'900, 696'360, 4'999'100 / 696'360.0},
        {5'000'000, 8'000'000, 9'999'999, 3'617'816, 1 / 3'617'816.0},  // capped at total - 1
    };
    TrackerRun run;
    int pass = 0;
    for (const auto& row : rows) {
        const auto p = run.pass(downloading(row.d), row.received);
        SCOPED_TRACE("pass " + std::to_string(++pass));
        EXPECT_EQ(p.downloaded, row.downloaded);
        EXPECT_DOUBLE_EQ(p.speed_bps, row.speed);
        ASSERT_EQ(p.eta_secs.has_value(), row.eta.has_value());
        if (row.eta) {
            EXPECT_DOUBLE_EQ(*p.eta_secs, *row.eta);
        }
        EXPECT_EQ(p.total, 10'000'000u);
        EXPECT_EQ(p.phase, "downloading");
        EXPECT_FALSE(p.done);
    }
}

TEST(SteamTracker, ReceivedBytesCountForNinetySecondsAfterSteamsFigureMoved) {
    TrackerRun run;
    run.pass(downloading(1'000'000, 0), 0);  // total 0: only Steam's figure is shown
    EXPECT_EQ(run.pass(downloading(1'000'000, 0), 3'000'000).downloaded, 1'000'000u);

    TrackerRun frozen;
    frozen.pass(downloading(1'000'000, 1'000'000'000), 0);  // T0
    EXPECT_EQ(frozen.pass(downloading(1'000'000, 1'000'000'000), 9'000'000, 90s).downloaded, 10'000'000u);
    const auto late = frozen.pass(downloading(1'000'000, 1'000'000'000), 4'000'000, 1s);
    EXPECT_EQ(late.downloaded, 10'000'000u);
    EXPECT_GT(late.speed_bps, 0);  // the speed still follows the adapters
    // Steam's figure moves again: received bytes count again from there.
    frozen.pass(downloading(20'000'000, 1'000'000'000), 1'000'000);
    EXPECT_EQ(frozen.pass(downloading(20'000'000, 1'000'000'000), 1'000'000).downloaded, 21'000'000u);
}

TEST(SteamTracker, SampleRules) {
    TrackerRun run;
    run.pass(downloading(0, 1'000'000'000), 0);
    // Below 1024 B/s the smoothed speed is shown as 0 and the next sample starts afresh.
    EXPECT_DOUBLE_EQ(run.pass(downloading(0, 1'000'000'000), 1'500).speed_bps, 1'500);
    const auto slow = run.pass(downloading(0, 1'000'000'000), 0);
    EXPECT_EQ(slow.speed_bps, 0);
    EXPECT_FALSE(slow.eta_secs);
    EXPECT_DOUBLE_EQ(run.pass(downloading(0, 1'000'000'000), 2'000).speed_bps, 2'000);
    // Exactly 1024 B/s is still shown.
    TrackerRun floor;
    floor.pass(downloading(0, 1'000'000'000), 0);
    EXPECT_DOUBLE_EQ(floor.pass(downloading(0, 1'000'000'000), 1'024).speed_bps, 1'024);

    // Samples closer than 0.2 s are taken over 0.2 s.
    TrackerRun quick;
    quick.pass(downloading(0, 1'000'000'000), 0);
    EXPECT_DOUBLE_EQ(quick.pass(downloading(0, 1'000'000'000), 10'000, 50ms).speed_bps, 50'000);

    // Unreadable counters: no sample, and the next one spans the gap.
    EXPECT_DOUBLE_EQ(quick.pass(downloading(0, 1'000'000'000), std::nullopt).speed_bps, 50'000);
    EXPECT_DOUBLE_EQ(quick.pass(downloading(0, 1'000'000'000), 10'000).speed_bps, 0.6 * 50'000 + 0.4 * 5'000);

    // A total that falls (an adapter reset, a wrapped sum) is a new base, not a sample.
    TrackerRun reset;
    reset.pass(downloading(0, 1'000'000'000), 0);
    EXPECT_DOUBLE_EQ(reset.pass(downloading(0, 1'000'000'000), 2'000'000).speed_bps, 2'000'000);
    const auto after_reset = reset.pass_with_total(downloading(0, 1'000'000'000), 500);
    EXPECT_DOUBLE_EQ(after_reset.speed_bps, 2'000'000);
    EXPECT_EQ(after_reset.downloaded, 2'000'000u);
    const auto next = reset.pass(downloading(0, 1'000'000'000), 1'000'000);
    EXPECT_DOUBLE_EQ(next.speed_bps, 1'600'000);
    EXPECT_EQ(next.downloaded, 3'000'000u);
}

TEST(SteamTracker, NotDownloadingShowsSteamsFigureWithoutSpeed) {
    TrackerRun run;
    run.pass(downloading(1'000'000), 0);
    run.pass(downloading(1'000'000), 2'000'000);
    const SteamSnapshot paused{730, "Sample Game", "paused", 1'000'000, 10'000'000, false};
    const auto p = run.pass(paused, 5'000'000);
    EXPECT_EQ(p.downloaded, 3'000'000u);  // the estimate is kept, no bytes are added
    EXPECT_EQ(p.speed_bps, 0);
    EXPECT_FALSE(p.eta_secs);
    EXPECT_EQ(run.pass(paused, 5'000'000), p);

    // Staging counts on its own figures; they are lower, so the tracker starts afresh.
    const SteamSnapshot staging{730, "Sample Game", "staging", 200, 5'000, false};
    EXPECT_EQ(run.pass(staging, 0).downloaded, 200u);
    EXPECT_EQ(run.pass(SteamSnapshot{730, "Sample Game", "staging", 9'000, 5'000, false}, 0).downloaded, 9'000u);
}

// The monitor over scripted inputs, one pass per call.
class SteamMonitorPasses : public ::testing::Test {
protected:
    std::optional<SortedJson> setting;
    std::optional<SteamSnapshot> snapshot;
    std::optional<uint64_t> net_total = 0;
    ManualClock clock;
    std::vector<Json> sent;
    SteamMonitor monitor{[this](std::string_view pointer) {
                             EXPECT_EQ(pointer, "/modules/steam");
                             return setting;
                         },
                         [this] { return snapshot; }, [this] { return net_total; }, clock,
                         [this](std::string_view event, const Json& payload) {
                             EXPECT_EQ(event, "steam");
                             sent.push_back(payload);
                         }};
};

TEST_F(SteamMonitorPasses, WhatThePageIsSent) {
    const auto a = downloading(1'000'000);
    const auto b = SteamSnapshot{440, "Other", "downloading", 300, 900, true};
    auto a_paused = a;
    a_paused.phase = "paused";
    a_paused.downloading = false;
    enum class Sent { nothing, null, record, finished };
    struct Step {
        std::optional<SortedJson> setting;
        std::optional<SteamSnapshot> snapshot;
        Sent want;
        uint32_t app = 0;
    } steps[] = {
        {{}, std::nullopt, Sent::nothing},
        {SortedJson(false), a, Sent::nothing},
        {SortedJson(true), a, Sent::record, 730},
        {{}, a, Sent::nothing},  // nothing changed
        {{}, a_paused, Sent::record, 730},  // only the phase changed
        {SortedJson(false), a, Sent::null},
        {SortedJson(false), a, Sent::nothing},
        {SortedJson("off"), a, Sent::record, 730},  // only false is off; resent unchanged
        {{}, std::nullopt, Sent::finished, 730},
        {{}, std::nullopt, Sent::null},
        {{}, std::nullopt, Sent::nothing},
        {{}, a, Sent::record, 730},
        {{}, b, Sent::record, 440},  // a second app replaces the first at once
        {{}, std::nullopt, Sent::finished, 440},
        {{}, b, Sent::record, 440},  // after a finished record a record always goes out
        {{}, std::nullopt, Sent::finished, 440},
        {SortedJson(false), std::nullopt, Sent::null},
    };
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        setting = step.setting;
        snapshot = step.snapshot;
        sent.clear();
        clock.advance(1s);
        monitor.pass();
        if (step.want == Sent::nothing) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        if (step.want == Sent::null) {
            EXPECT_TRUE(sent[0].is_null());
            continue;
        }
        EXPECT_EQ(sent[0]["appId"], step.app);
        EXPECT_EQ(sent[0]["done"], step.want == Sent::finished);
        if (step.want == Sent::finished) {
            EXPECT_EQ(sent[0]["phase"], "done");
            EXPECT_EQ(sent[0]["downloaded"], sent[0]["total"]);
            EXPECT_EQ(sent[0]["speedBps"], 0.0);
            EXPECT_TRUE(sent[0]["etaSecs"].is_null());
        }
    }
}

TEST_F(SteamMonitorPasses, PayloadShape) {
    snapshot = downloading(1'000'000);
    monitor.pass();
    net_total = 2'000'000;
    clock.advance(1s);
    monitor.pass();
    snapshot.reset();
    monitor.pass();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].dump(),
              R"({"appId":730,"name":"Sample Game","phase":"downloading","downloaded":1000000,"total":10000000,)"
              R"("speedBps":0.0,"etaSecs":null,"done":false})");
    EXPECT_EQ(sent[1].dump(),
              R"({"appId":730,"name":"Sample Game","phase":"downloading","downloaded":3000000,"total":10000000,)"
              R"("speedBps":2000000.0,"etaSecs":3.5,"done":false})");
    EXPECT_EQ(sent[2].dump(),
              R"({"appId":730,"name":"Sample Game","phase":"done","downloaded":10000000,"total":10000000,)"
              R"("speedBps":0.0,"etaSecs":null,"done":true})");
}

// The machine's adapters: eth0, a hardware adapter that is up, and loopback with seven times
// its bytes, which never count. On Linux a sysfs tree read by the real adapter table; on
// Windows (a marked seam), whose table is the system's own, the same rows in a table of the
// test's.
class Adapters {
public:
    void set_rx(uint64_t eth0) {
#ifdef _WIN32
        rows_ = {{true, true, eth0}, {false, false, eth0 * 7}};
#else
        test::write_text(net_ / "eth0/operstate", "up\n");
        test::write_text(net_ / "eth0/statistics/rx_bytes", std::to_string(eth0) + "\n");
        std::filesystem::create_directories(net_.path() / "eth0/device");
        test::write_text(net_ / "lo/operstate", "unknown\n");
        test::write_text(net_ / "lo/statistics/rx_bytes", std::to_string(eth0 * 7) + "\n");
#endif
    }
    std::optional<uint64_t> received() { return platform::received_total(*table_); }

private:
#ifdef _WIN32
    struct Table final : platform::NetInterfaces {
        explicit Table(const std::vector<platform::NetInterfaceRow>& rows) : rows(rows) {}
        std::optional<std::vector<platform::NetInterfaceRow>> table() override { return rows; }
        const std::vector<platform::NetInterfaceRow>& rows;
    };
    std::vector<platform::NetInterfaceRow> rows_;
    std::unique_ptr<platform::NetInterfaces> table_ = std::make_unique<Table>(rows_);
#else
    test::TempDir net_;
    std::unique_ptr<platform::NetInterfaces> table_ = std::make_unique<platform::SysfsNetInterfaces>(net_.path());
#endif
};

// A Steam tree found through the client's own registry file under HOME (the Linux client's;
// the monitor reads it on any system when the registry names no Steam).
TEST(SteamMonitorFiles, ReportsTheDownloadOfASteamTree) {
    test::TempDir home;
    const auto steam = home.path() / ".local/share/Steam";
    // The path with forward slashes, as the client writes it: a backslash there is an escape.
    test::write_text(home / ".steam/registry.vdf", "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n"
                                      "\t\t\t{\n\t\t\t\t\"Steam\"\n\t\t\t\t{\n\t\t\t\t\t\"SteamPath\"\t\t\"" +
                                          steam.generic_string() + "\"\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
    test::write_text(home / ".local/share/Steam/logs/content_log.txt",
               "[2025-03-01 10:00:00] AppID 730 update started : download 0/4194304, store 0/0, stage 0/5242880\n"
               "[2025-03-01 10:00:00] AppID 730 App update changed : Running Update,Downloading\n");
    test::write_text(home / ".local/share/Steam/steamapps/appmanifest_730.acf", read_fixture("appmanifest_730.acf"));
    Adapters adapters;
    adapters.set_rx(10'000);

    SteamFiles files(steam_root_source([] { return std::optional<std::string>(); }, home.path()));
    ManualClock clock;
    std::vector<Json> sent;
    SteamMonitor monitor([](std::string_view) { return std::optional<SortedJson>(); },
                         [&] { return files.read_steam_download(); },
                         [&] { return adapters.received(); }, clock,
                         [&](std::string_view, const Json& payload) { sent.push_back(payload); });

    clock.advance(1s);
    monitor.pass();
    adapters.set_rx(10'000 + 1'048'576);
    clock.advance(1s);
    monitor.pass();
    test::write_text(home / ".local/share/Steam/logs/content_log.txt",
               "[2025-03-01 10:00:00] AppID 730 update started : download 0/4194304, store 0/0, stage 0/5242880\n"
                   "[2025-03-01 10:00:00] AppID 730 App update changed : Running Update,Downloading\n"
                   "[2025-03-01 10:09:00] AppID 730 finished update\n");
    clock.advance(1s);
    monitor.pass();

    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["name"], "Sample Game");
    EXPECT_EQ(sent[0]["downloaded"], 1'048'576u);
    EXPECT_EQ(sent[0]["total"], 4'194'304u);
    EXPECT_EQ(sent[1]["downloaded"], 2'097'152u);
    EXPECT_EQ(sent[1]["speedBps"], 1'048'576.0);
    EXPECT_EQ(sent[1]["etaSecs"], 2.0);
    EXPECT_EQ(sent[2]["done"], true);
    EXPECT_EQ(sent[2]["downloaded"], 4'194'304u);
}

// A manifest that was no regular file (a FIFO; on Windows a folder): the monitor goes on
// without it, and reports the download by name once Steam writes the real file in its place.
TEST(SteamMonitorFiles, AManifestThatWasAFifoIsReadOnceARealFileTakesItsPlace) {
    test::TempDir home;
    const auto steam = home.path() / "Steam";
    test::write_text(home / "Steam/logs/content_log.txt",
                     "[2025-03-01 10:00:00] AppID 730 update started : download 0/4194304, store 0/0, stage 0/5242880\n"
                     "[2025-03-01 10:00:00] AppID 730 App update changed : Running Update,Downloading\n");
    std::filesystem::create_directories(steam / "steamapps");
    const auto manifest = steam / "steamapps/appmanifest_730.acf";
    ASSERT_TRUE(test::make_non_regular(manifest));
    Adapters adapters;
    adapters.set_rx(10'000);

    SteamFiles files([s = steam.string()] { return std::optional<std::string>(s); });
    ManualClock clock;
    std::vector<Json> sent;
    SteamMonitor monitor([](std::string_view) { return std::optional<SortedJson>(); },
                         [&] { return files.read_steam_download(); },
                         [&] { return adapters.received(); }, clock,
                         [&](std::string_view, const Json& payload) { sent.push_back(payload); });
    clock.advance(1s);
    monitor.pass();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["name"], "App 730");

    std::filesystem::remove(manifest);
    test::write_text(manifest, read_fixture("appmanifest_730.acf"));
    clock.advance(1s);
    monitor.pass();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["name"], "Sample Game");
    EXPECT_EQ(sent[1]["downloaded"], 1'048'576u);
    EXPECT_EQ(sent[1]["total"], 4'194'304u);
}

}  // namespace
}  // namespace tavrel::steam
