#include "limits/worker.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "http_test_server.hpp"

namespace tavrel::limits {
namespace {

using namespace std::chrono_literals;
using test::EventLog;

using test::NOW;

class FakeAccount final : public AccountSource {
public:
    void step(const std::string& key) override { keys.push_back(key); }
    std::optional<AccountUsage> usage() const override { return usage_value; }
    std::optional<std::string> error() const override { return error_value; }
    std::vector<std::string> keys;
    std::optional<AccountUsage> usage_value;
    std::optional<std::string> error_value;
};

struct Harness {
    ManualClock clock{NOW};
    std::optional<SortedJson> key;
    std::atomic<bool> hook{false};
    FakeAccount account;
    LimitsState state;
    EventLog events;
    std::vector<int> scans, fetches;
    int second = 0;
    std::chrono::milliseconds scan_takes{0};
    ScanResult scan_result;
    LimitsWorker worker{clock,
                        [this](std::string_view p) { return p == "/claude/sessionKey" ? key : std::nullopt; },
                        [this] {
                            scans.push_back(second);
                            clock.advance(scan_takes);
                            return scan_result;
                        },
                        account, state, events.emitter(), hook};

    // Runs passes a second apart, as the thread loop does, calling `at` before each.
    void run_until(int last, const std::function<void(int)>& at = {}) {
        for (; second <= last; ++second) {
            if (at) at(second);
            size_t steps = account.keys.size();
            worker.pass();
            if (account.keys.size() > steps) fetches.push_back(second);
            clock.advance(1s);
        }
    }
};

TEST(LimitsWorker, PeriodsWithoutHooks) {
    Harness h;
    h.run_until(125);
    EXPECT_EQ(h.scans, (std::vector<int>{0, 20, 40, 60, 80, 100, 120}));
    EXPECT_EQ(h.fetches, (std::vector<int>{0, 60, 120}));
    // No key, no logs: three nulls after every pass in which a step ran, and no request key.
    EXPECT_EQ(h.events.size(), 7u);
    for (const auto& [name, payload] : h.events.events()) {
        EXPECT_EQ(name, "limits");
        EXPECT_EQ(payload.dump(), R"({"claude":null,"codex":null,"claudeAccountError":null})");
    }
    EXPECT_EQ(h.account.keys, (std::vector<std::string>{"", "", ""}));
}

TEST(LimitsWorker, HooksBringScansAndFetchesForward) {
    Harness h;
    // A hook 3 s after the first scan: the next scan 5 s after that scan, the next fetch 12 s
    // after the first one; several hooks before a pass count as one.
    h.run_until(40, [&](int s) {
        if (s == 3 || s == 4) h.hook = true;
    });
    EXPECT_EQ(h.scans, (std::vector<int>{0, 5, 25}));
    EXPECT_EQ(h.fetches, (std::vector<int>{0, 12}));
    EXPECT_FALSE(h.hook.load());
}

TEST(LimitsWorker, KeyChangeFetchesAtOnceWithTheTrimmedKey) {
    Harness h;
    h.run_until(30, [&](int s) {
        if (s == 10) h.key = SortedJson(" \tsk-ant-1\xC2\xA0");
        if (s == 20) h.key = SortedJson(42);  // not a string: no key
    });
    EXPECT_EQ(h.fetches, (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(h.account.keys, (std::vector<std::string>{"", "sk-ant-1", ""}));
}

TEST(LimitsWorker, PeriodsCountWholeSecondsFromTheEndOfTheStep) {
    Harness h;
    h.scan_takes = 600ms;
    h.worker.pass();  // scan ends at 0.6 s
    h.clock.advance(19'900ms);  // 19.9 s after the end: not yet
    EXPECT_FALSE(h.worker.pass());
    h.clock.advance(100ms);
    EXPECT_TRUE(h.worker.pass());
    EXPECT_EQ(h.scans.size(), 2u);
}

TEST(LimitsWorker, AccountWinsAndAPassedResetClearsTheWindow) {
    Harness h;
    h.scan_result.claude = ClaudeEstimate{700, 2000, 0.35, 1741636800000, 2700, NOW};
    h.scan_result.codex = CodexLimits{{0.425, 1741629600000}, {0.0725, 1742000000000}, 1741611600000};
    h.run_until(0);
    EXPECT_EQ(h.events.events().back().second.dump(),
              R"({"claude":{"source":"estimate","blockRatio":0.35,"blockTokens":700,"maxBlockTokens":2000,)"
              R"("resetsAt":1741636800000,"weekTokens":2700,"weekly":null,"updatedAt":1741626000000},)"
              R"("codex":{"fiveHour":{"used":0.425,"resetsAt":1741629600000},"weekly":{"used":0.0725,"resetsAt":1742000000000},)"
              R"("updatedAt":1741611600000},"claudeAccountError":null})");
    EXPECT_EQ(get_limits(h.state), h.events.events().back().second);

    h.account.usage_value = AccountUsage{0.375, NOW + 2 * HOUR_MS, UsageWindow{0.12, 1742000000000}, NOW + 5000};
    h.account.error_value = "The session key is invalid or expired";
    h.run_until(20);
    auto claude = h.state.get().claude;
    ASSERT_TRUE(claude);
    EXPECT_EQ(*claude, (ClaudeLimits{"account", 0.375, 700, 0, NOW + 2 * HOUR_MS, 2700, UsageWindow{0.12, 1742000000000},
                                     NOW + 5000}));
    EXPECT_EQ(h.state.get().claude_account_error, "The session key is invalid or expired");

    // Past the five-hour reset, with no new fetch: no window, ratio 0; the weekly stays as fetched.
    h.clock.advance(2h);
    h.run_until(h.second + 20);
    claude = h.state.get().claude;
    EXPECT_EQ(claude->resets_at, std::nullopt);
    EXPECT_EQ(claude->block_ratio, 0.0);
    EXPECT_EQ(claude->weekly, (UsageWindow{0.12, 1742000000000}));
}

TEST(LimitsState, EmptyRecordBeforeTheFirstPass) {
    LimitsState state;
    EXPECT_EQ(get_limits(state).dump(), R"({"claude":null,"codex":null,"claudeAccountError":null})");
}

// The whole path: real log files under a profile folder and the account on a loopback service.
TEST(LimitsWorker, RecordFromRealLogsAndTheAccount) {
    test::TempDir home;
    test::write_file(home.path() / ".claude" / "projects" / "p" / "s.jsonl",
                     R"({"type":"assistant","timestamp":"2025-03-10T16:10:00Z","requestId":"r","message":{"id":"m","usage":{"input_tokens":640,"output_tokens":60}}})" "\n",
                     NOW);
    test::HttpTestServer service([](const test::HttpRequest& r) {
        if (r.path == "/api/organizations") return test::HttpResponse{200, R"([{"uuid":"o1","capabilities":["chat"]}])"};
        if (!r.header_lines.empty() && r.header_lines[1] != "Cookie: sessionKey=sk-good") return test::HttpResponse{401, "{}"};
        return test::HttpResponse{200, R"({"five_hour":{"utilization":40,"resets_at":"2025-03-10T19:00:00Z"},"seven_day":null})"};
    });
    ManualClock clock(NOW);
    std::atomic<bool> tr{false}, hook{false};
    LogScanner scanner([&] { return std::optional(home.path()); }, clock);
    ClaudeAccount account(service.base(), tr, clock);
    ClaudeAccountSource source(account);
    LimitsState state;
    EventLog events;
    SortedJson settings = {{"claude", {{"sessionKey", "sk-good"}}}};
    LimitsWorker worker(
        clock, [&](std::string_view p) -> std::optional<SortedJson> {
            auto ptr = SortedJson::json_pointer(std::string(p));
            return settings.contains(ptr) ? std::optional(settings[ptr]) : std::nullopt;
        },
        [&] { return scanner.scan(); }, source, state, events.emitter(), hook);

    ASSERT_TRUE(worker.pass());
    EXPECT_EQ(get_limits(state).dump(),
              R"({"claude":{"source":"account","blockRatio":0.4,"blockTokens":700,"maxBlockTokens":0,)"
              R"("resetsAt":1741633200000,"weekTokens":700,"weekly":null,"updatedAt":1741626000000},)"
              R"("codex":null,"claudeAccountError":null})");

    // The key changes to one the service refuses: the old account numbers go with the old key.
    settings["claude"]["sessionKey"] = "sk-bad";
    clock.advance(1s);
    test::StderrCapture quiet;
    ASSERT_TRUE(worker.pass());
    auto record = state.get();
    EXPECT_EQ(record.claude->source, "estimate");
    EXPECT_EQ(record.claude->block_ratio, 1.0);
    EXPECT_EQ(record.claude_account_error, "The session key is invalid or expired");
    EXPECT_EQ(events.size(), 2u);
}

}  // namespace
}  // namespace tavrel::limits
