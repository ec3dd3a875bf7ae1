// Runs the real peer ccusage over the same small log tree and compares its five-hour blocks
// with ours where the two definitions agree: every reply here has both ids, none lies exactly
// five hours after a block's start, and cache reads (which only ccusage counts) are left out.
// Skips when the peer is not installed (npm ci --prefix bench).

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "base/clock.hpp"
#include "fixture.hpp"
#include "limits/log_scan.hpp"
#include "limits/text.hpp"

namespace tavrel::limits {
namespace {

namespace fs = std::filesystem;

std::string ccusage_path() {
    if (const char* env = std::getenv("TAVREL_CCUSAGE"); env && *env) return env;
    return std::string(TAVREL_SOURCE_DIR) + "/bench/node_modules/.bin/ccusage";
}

std::string iso(int64_t ms) {
    time_t secs = static_cast<time_t>(ms / 1000);
    tm t{};
    gmtime_r(&secs, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

TEST(CcusagePeer, SameBlocksOnTheSameTree) {
    const std::string peer = ccusage_path();
    if (!fs::exists(peer) || std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ccusage is not installed (npm ci --prefix bench)";

    test::TempDir dir;
    const fs::path projects = dir.path() / "projects";
    const int64_t now = SystemClock::instance().now_unix_ms();
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    // Bursts of replies over three days, with pauses that open new blocks.
    int64_t t = now - 3 * 86'400'000LL;
    for (int i = 0; i < 240; ++i) {
        t += (rng() % 10 == 0 ? 3 * HOUR_MS + rng() % (4 * HOUR_MS) : rng() % (20 * 60'000)) + 1;
        if (t > now - 60'000) break;
        Json usage = {{"input_tokens", rng() % 5000},
                      {"output_tokens", rng() % 2000},
                      {"cache_creation_input_tokens", rng() % 3000},
                      {"cache_read_input_tokens", rng() % 90000}};
        Json line = {{"type", "assistant"},
                     {"timestamp", iso(t)},
                     {"requestId", "req_" + std::to_string(i)},
                     {"message", {{"id", "msg_" + std::to_string(i)}, {"model", "claude-sonnet-4-20250514"}, {"usage", usage}}}};
        lines.push_back(line.dump());
    }
    // Spread over files and folders, with a few replies logged twice.
    for (size_t f = 0; f < 6; ++f) {
        std::string text;
        for (size_t i = f; i < lines.size(); i += 6) text += lines[i] + "\n";
        if (f == 5) text += lines[0] + "\n" + lines[7] + "\n";
        test::write_file(projects / ("proj-" + std::to_string(f % 3)) / ("s" + std::to_string(f) + ".jsonl"), text);
    }

    std::string cmd = "HOME='" + dir.path().string() + "' CLAUDE_CONFIG_DIR='" + dir.path().string() + "' '" + peer +
                      "' blocks --json --offline 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    auto report = Json::parse(out, nullptr, false);
    ASSERT_TRUE(report.is_object() && report.contains("blocks")) << out.substr(0, 400);

    std::vector<UsageBlock> theirs;
    std::optional<uint64_t> their_active;
    for (const auto& b : report["blocks"]) {
        if (b["isGap"].get<bool>()) continue;
        const auto& c = b["tokenCounts"];
        uint64_t tokens = c["inputTokens"].get<uint64_t>() + c["outputTokens"].get<uint64_t>() +
                          c["cacheCreationInputTokens"].get<uint64_t>();
        theirs.push_back({*parse_rfc3339_ms(b["startTime"].get<std::string>()), tokens});
        if (b["isActive"].get<bool>()) their_active = tokens;
    }

    ClaudeLogCache cache;
    auto est = scan_claude_code(projects, cache, now);
    ASSERT_TRUE(est);
    EXPECT_EQ(usage_blocks(counted_entries(cache, now)), theirs);
    // The tree ends a minute ago, so both see a running block with the same total.
    ASSERT_TRUE(their_active && est->resets_at);
    EXPECT_EQ(est->block_tokens, *their_active);
    EXPECT_GT(theirs.size(), 3u);
}

}  // namespace
}  // namespace tavrel::limits
