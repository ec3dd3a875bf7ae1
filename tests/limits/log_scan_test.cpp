#include "limits/log_scan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "fixture.hpp"
#include "platform/file_listing.hpp"

namespace tavrel::limits {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

using test::NOW;
#ifdef _WIN32
constexpr bool PIPES_ARE_LINKS = true;  // pipes live in a namespace of their own there
#else
constexpr bool PIPES_ARE_LINKS = false;
#endif
constexpr int64_t DAY = 86'400'000;

const char* const S1 =
    R"({"type":"assistant","timestamp":"2025-03-10T10:59:00.000Z","requestId":"req_1","message":{"id":"msg_1","role":"assistant","usage":{"input_tokens":1000,"output_tokens":200,"cache_creation_input_tokens":300,"cache_read_input_tokens":50000}}})"
    "\n"
    R"({"type":"assistant","timestamp":"2025-03-10T10:59:00.000Z","requestId":"req_1","message":{"id":"msg_1","role":"assistant","usage":{"input_tokens":1000,"output_tokens":250,"cache_creation_input_tokens":300}}})"
    "\n"
    R"({"type":"user","timestamp":"2025-03-10T11:00:00Z","message":{"role":"user","usage":{"input_tokens":999999}}})"
    "\n"
    R"({"type":"assistant","timestamp":"2025-03-10T12:30:00+01:00","requestId":"req_2","message":{"id":"msg_2","usage":{"input_tokens":400,"output_tokens":100}}})"
    "\n"
    R"({"type":"assistant","timestamp":"2025-03-10T11:40:00","requestId":"req_9","message":{"id":"msg_9","usage":{"input_tokens":5}}})"
    "\n";

const char* const S2 =
    R"({"type":"assistant","timestamp":"2025-03-10T10:59:00.000Z","requestId":"req_1","message":{"id":"msg_1","usage":{"input_tokens":1000,"output_tokens":200,"cache_creation_input_tokens":300}}})"
    "\r\n"
    R"({"type":"assistant","timestamp":"2025-03-10T15:58:00Z","requestId":"req_3","message":{"id":"msg_3","usage":{"input_tokens":700,"output_tokens":"12","cache_creation_input_tokens":-5}}})"
    "\r\n"
    R"({"type":"assistant","timestamp":"2025-03-10T16:10:00Z","message":{"id":"msg_4","usage":"n/a"}})"
    "\r\n"
    R"({"type":"assistant","timestamp":"2025-03-10T16:20:00Z","message":{"id":"msg_5","usage":{"output_tokens":10}}} x)"
    "\r\n";

struct ClaudeTree {
    TempDir dir;
    fs::path projects = dir.path() / ".claude" / "projects";
    ClaudeTree() {
        write_file(projects / "proj-a" / "s1.jsonl", S1, NOW);
        write_file(projects / "proj-b" / "s2.jsonl", S2, NOW);
    }
};

TEST(ClaudeScan, FixtureTreeGivesTheWorkedOutBlocks) {
    ClaudeTree tree;
    // A file last written 31 days ago is ignored even though it holds a recent reply.
    write_file(tree.projects / "old" / "stale.jsonl",
               R"({"type":"assistant","timestamp":"2025-03-10T16:30:00Z","requestId":"r","message":{"id":"x","usage":{"input_tokens":90000}}})",
               NOW - 31 * DAY);
    // Exactly 30 days is already too old.
    write_file(tree.projects / "old" / "edge.jsonl",
               R"({"type":"assistant","timestamp":"2025-03-10T16:30:00Z","requestId":"e","message":{"id":"y","usage":{"input_tokens":80000}}})",
               NOW - 30 * DAY);
    // Not logs: wrong extension, or a name whose only dot is the first character.
    write_file(tree.projects / "notes.json", S1, NOW);
    write_file(tree.projects / ".jsonl", S1, NOW);
    ClaudeLogCache cache;

    auto est = scan_claude_code(tree.projects, cache, NOW);
    ASSERT_TRUE(est);
    EXPECT_EQ(est->block_tokens, 700u);  // [15:00: 700], active
    EXPECT_EQ(est->resets_at, 1741636800000);
    EXPECT_EQ(est->max_block_tokens, 2000u);  // [10:00: 1500 + 500]
    EXPECT_DOUBLE_EQ(est->block_ratio, 0.35);
    EXPECT_EQ(est->week_tokens, 2700u);
    EXPECT_EQ(est->scanned_at, NOW);
    EXPECT_EQ(cache.size(), 2u);

    // Four hours later the last block is over.
    auto later = estimate_from_cache(cache, NOW + 4 * HOUR_MS);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->block_tokens, 0u);
    EXPECT_EQ(later->resets_at, std::nullopt);
    EXPECT_EQ(later->max_block_tokens, 2000u);
    EXPECT_EQ(later->block_ratio, 0.0);

    // The windows end exactly: an entry 7 days old has left the week, 1 ms younger it is in;
    // the same at 30 days for counting at all (the newest entry, 16:10, carries no tokens).
    const int64_t req_3 = NOW - 62 * 60'000;     // 15:58, 700 tokens
    const int64_t msg_4 = NOW - 50 * 60'000;     // 16:10
    EXPECT_EQ(estimate_from_cache(cache, req_3 + WEEK_MS - 1)->week_tokens, 700u);
    EXPECT_EQ(estimate_from_cache(cache, req_3 + WEEK_MS)->week_tokens, 0u);
    EXPECT_TRUE(estimate_from_cache(cache, msg_4 + THIRTY_DAYS_MS - 1));
    EXPECT_EQ(estimate_from_cache(cache, msg_4 + THIRTY_DAYS_MS), std::nullopt);

    // Entries older than 30 days no longer count, and nothing counted means no estimate.
    EXPECT_EQ(estimate_from_cache(cache, NOW + 31 * DAY), std::nullopt);
    EXPECT_EQ(scan_claude_code(tree.dir.path() / "missing", cache, NOW), std::nullopt);
    EXPECT_TRUE(cache.empty());
}

TEST(ClaudeScan, OneInvalidByteDropsTheWholeFileUntilItChanges) {
    ClaudeTree tree;
    write_file(tree.projects / "proj-b" / "s2.jsonl", std::string(S2) + "\xff", NOW);
    ClaudeLogCache cache;
    auto est = scan_claude_code(tree.projects, cache, NOW);
    ASSERT_TRUE(est);
    // s2 adds nothing: the only block is 10:00 (2000), already over at 17:00.
    EXPECT_EQ(est->block_tokens, 0u);
    EXPECT_EQ(est->max_block_tokens, 2000u);
    EXPECT_EQ(est->week_tokens, 2000u);
}

TEST(ClaudeScan, SingleActiveBlockHasRatioOne) {
    TempDir dir;
    write_file(dir.path() / "a.jsonl",
               R"({"type":"assistant","timestamp":"2025-03-10T16:10:00Z","requestId":"r","message":{"id":"m","usage":{"input_tokens":42}}})",
               NOW);
    ClaudeLogCache cache;
    auto est = scan_claude_code(dir.path(), cache, NOW);
    ASSERT_TRUE(est);
    EXPECT_EQ(est->block_ratio, 1.0);
    EXPECT_EQ(est->resets_at, 1741626000000 - HOUR_MS + FIVE_HOURS_MS);
}

TEST(ClaudeScan, RescanReadsOnlyChangedFilesAndDropsVanishedOnes) {
    ClaudeTree tree;
    ClaudeLogCache cache;
    size_t read = 0;
    ASSERT_TRUE(scan_claude_code(tree.projects, cache, NOW, &read));
    EXPECT_EQ(read, 2u);
    ASSERT_TRUE(scan_claude_code(tree.projects, cache, NOW, &read));
    EXPECT_EQ(read, 0u);

    // Append one reply to s1: only s1 is read again, s2's entries come from the cache.
    write_file(tree.projects / "proj-a" / "s1.jsonl",
               std::string(S1) +
                   R"({"type":"assistant","timestamp":"2025-03-10T16:00:00Z","requestId":"req_7","message":{"id":"msg_7","usage":{"input_tokens":300}}})" "\n",
               NOW);
    auto est = scan_claude_code(tree.projects, cache, NOW, &read);
    EXPECT_EQ(read, 1u);
    ASSERT_TRUE(est);
    EXPECT_EQ(est->block_tokens, 1000u);

    fs::remove(tree.projects / "proj-b" / "s2.jsonl");
    est = scan_claude_code(tree.projects, cache, NOW, &read);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(est->block_tokens, 300u);
}

TEST(ClaudeScan, DuplicateRepliesCountOnceInPathOrder) {
    // The same reply in two files with different times: the copy in the first path counts.
    TempDir dir;
    auto line = [](const char* ts, int tokens) {
        return std::string(R"({"type":"assistant","timestamp":")") + ts +
               R"(","requestId":"r","message":{"id":"m","usage":{"input_tokens":)" + std::to_string(tokens) + "}}}\n";
    };
    write_file(dir.path() / "b" / "x.jsonl", line("2025-03-10T16:30:00Z", 5), NOW);
    write_file(dir.path() / "a" / "x.jsonl", line("2025-03-09T01:00:00Z", 7), NOW);
    ClaudeLogCache cache;
    auto est = scan_claude_code(dir.path(), cache, NOW);
    ASSERT_TRUE(est);
    EXPECT_EQ(est->week_tokens, 7u);
    EXPECT_EQ(est->block_tokens, 0u);
}

// Rescans keep the counted replies between scans and update them by file; whatever changed,
// the result is the one a count over every cached file gives, and the one a first scan gives.
TEST(ClaudeScan, RescanByFileEqualsAFullScanWhateverChanged) {
    auto reply = [](const std::string& id, const char* ts, int tokens) {
        return std::string(R"({"type":"assistant","timestamp":")") + ts + R"(","requestId":"r)" + id +
               R"(","message":{"id":"m)" + id + R"(","usage":{"input_tokens":)" + std::to_string(tokens) + "}}}\n";
    };
    TempDir dir;
    const fs::path root = dir.path() / "projects";
    const fs::path a = root / "a" / "one.jsonl", b = root / "b" / "two.jsonl", c = root / "c" / "three.jsonl";
    int64_t mtime = NOW - DAY;
    auto put = [&](const fs::path& path, const std::string& text) { write_file(path, text, ++mtime); };
    auto append = [&](const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::app) << text;
        test::set_mtime_ms(path, ++mtime);
    };
    std::string a_text = reply("1", "2025-03-10T10:59:00Z", 100) + reply("2", "2025-03-10T11:30:00Z", 200);
    std::string b_text = reply("3", "2025-03-10T15:58:00Z", 300) + reply("1", "2025-03-01T00:00:00Z", 999);

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Step> steps = {
        {"first scan", [&] { put(a, a_text), put(b, b_text); }},
        {"append to one file", [&] { append(b, reply("4", "2025-03-10T16:40:00Z", 40)); }},
        {"append a reply another file holds already (counts once, first path wins)",
         [&] { append(b, reply("2", "2025-03-10T09:00:00Z", 7)); }},
        {"append a line without its line feed", [&] { append(a, R"({"type":"assistant","timestamp":"2025-03-10T16:50:00Z","requestId":"r5","message":{"id":"m5","usage":{"input_tokens":5}}})"); }},
        {"finish that line and add one", [&] { append(a, "\n" + reply("6", "2025-03-10T16:55:00Z", 6)); }},
        {"a new file earlier in path order takes over a duplicate",
         [&] { put(root / "0" / "zero.jsonl", reply("3", "2025-03-09T01:00:00Z", 33)); }},
        {"a new file later in path order", [&] { put(c, reply("7", "2025-03-10T16:59:00Z", 70) + reply("7", "2025-03-10T16:59:00Z", 71)); }},
        {"truncated file", [&] { put(b, reply("3", "2025-03-10T15:58:00Z", 300)); }},
        {"rewritten in place, same size", [&] {
             std::string t = reply("3", "2025-03-10T15:58:00Z", 301);
             put(b, t);
         }},
        {"removed file", [&] { fs::remove(root / "0" / "zero.jsonl"); }},
        {"a file turns invalid UTF-8", [&] { append(c, "\xff\n"); }},
        {"it turns valid again", [&] { put(c, reply("8", "2025-03-10T16:58:00Z", 8)); }},
        {"a file grows old (30 days)", [&] { test::set_mtime_ms(a, NOW - 30 * DAY); }},
        {"nothing changed", [] {}},
        {"every file gone", [&] { fs::remove_all(root); }},
        {"back again", [&] { put(a, a_text + reply("9", "2025-03-10T16:00:00Z", 9)); }},
    };

    ClaudeLogCache cache;
    UsageIndex index;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        auto kept = scan_claude_code(root, cache, index, NOW);
        ClaudeLogCache fresh;
        EXPECT_EQ(kept, scan_claude_code(root, fresh, NOW));
        // Later on as well: blocks close, replies leave the week and the 30 days.
        for (int64_t now : {NOW, NOW + 3 * HOUR_MS, NOW + 2 * DAY, NOW + 9 * DAY, NOW + 30 * DAY - 17 * HOUR_MS,
                            NOW + 40 * DAY}) {
            EXPECT_EQ(index.estimate(now), estimate_from_cache(cache, now)) << now;
        }
    }
}

// Thousands of replies, many of them in more than one file, and files that go, shrink and are
// rewritten: the kept index stays what a count over every file gives, however the keys crowd
// its table and leave it again.
TEST(ClaudeScan, RescanByFileEqualsAFullScanWithManyKeysComingAndGoing) {
    TempDir dir;
    const fs::path root = dir.path() / "projects";
    std::mt19937 rng(11);
    int64_t mtime = NOW - DAY;
    // File f holds the replies [f * 300, f * 300 + span): neighbours share their edges.
    auto write = [&](int f, int span) {
        std::string text;
        for (int k = f * 300; k < f * 300 + span; ++k) {
            const int minute = static_cast<int>(rng() % (60 * 24 * 9));
            char ts[32];
            std::snprintf(ts, sizeof ts, "2025-03-%02dT%02d:%02d:00Z", 1 + minute / (60 * 24), minute / 60 % 24, minute % 60);
            text += std::string(R"({"type":"assistant","timestamp":")") + ts + R"(","requestId":"r)" + std::to_string(k) +
                    R"(","message":{"id":"m)" + std::to_string(k) + R"(","usage":{"input_tokens":)" +
                    std::to_string(rng() % 1000) + "}}}\n";
        }
        write_file(root / ("p" + std::to_string(f % 3)) / ("s" + std::to_string(f) + ".jsonl"), text, ++mtime);
    };
    for (int f = 0; f < 12; ++f) write(f, 400);

    ClaudeLogCache cache;
    UsageIndex index;
    // The same with a table where keys share a handful of tags, told apart only by their keys.
    ClaudeLogCache crowded_cache;
    UsageIndex crowded([](std::string_view key) { return static_cast<uint32_t>(key.back() % 5); });
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        auto kept = scan_claude_code(root, cache, index, NOW);
        ClaudeLogCache fresh;
        ASSERT_EQ(kept, scan_claude_code(root, fresh, NOW));
        ASSERT_EQ(scan_claude_code(root, crowded_cache, crowded, NOW), kept);
        for (int64_t now : {NOW, NOW + 2 * DAY}) {
            ASSERT_EQ(index.estimate(now), estimate_from_cache(cache, now)) << now;
            ASSERT_EQ(crowded.estimate(now), estimate_from_cache(cache, now)) << now;
        }
        for (int change = 0; change < 3; ++change) {
            const int f = static_cast<int>(rng() % 12);
            const fs::path path = root / ("p" + std::to_string(f % 3)) / ("s" + std::to_string(f) + ".jsonl");
            switch (rng() % 3) {
                case 0: fs::remove(path); break;
                case 1: write(f, 50 + static_cast<int>(rng() % 100)); break;
                default: write(f, 400); break;
            }
        }
    }
}

// Between changes only the clock moves: replies leave the 30 days and the week one by one, and
// the blocks re-form from each new start. Replies at uneven gaps (some under five hours, some
// over, some at the top of an hour) so a dropped reply moves the block starts after it.
TEST(ClaudeScan, EstimateFollowsTheClockAsAFullCountDoes) {
    TempDir dir;
    const fs::path root = dir.path() / "projects";
    std::string text;
    uint64_t seed = 7;
    int64_t ts = NOW - 40 * DAY;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int64_t gaps[] = {60'000, 40 * 60'000, 2 * HOUR_MS, 4 * HOUR_MS + 59 * 60'000, 5 * HOUR_MS, 9 * HOUR_MS};
        ts += gaps[(seed >> 33) % 6];
        if (i % 17 == 0) ts = ts / HOUR_MS * HOUR_MS;
        const auto at = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ts));
        const auto day = std::chrono::floor<std::chrono::days>(at);
        const std::chrono::year_month_day date(day);
        const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::seconds>(at - day));
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()));
        text += std::string(R"({"type":"assistant","timestamp":")") + stamp + R"(","requestId":"r)" + std::to_string(i) +
                R"(","message":{"id":"m)" + std::to_string(i) + R"(","usage":{"input_tokens":)" +
                std::to_string(1 + (seed >> 40) % 900) + "}}}\n";
    }
    write_file(root / "a" / "one.jsonl", text, NOW);
    ClaudeLogCache cache;
    UsageIndex index;
    scan_claude_code(root, cache, index, NOW);
    // Forward in uneven steps, then back a little, then past the last reply's 30 days.
    std::vector<int64_t> moments;
    for (int64_t now = NOW - 12 * DAY; now < NOW + 31 * DAY; now += 37 * 60'000 + (now % 7) * 1000) moments.push_back(now);
    for (int64_t now : {NOW + 2 * DAY, NOW - 3 * DAY, NOW + 5 * DAY}) moments.push_back(now);
    size_t some = 0;
    for (int64_t now : moments) {
        auto est = index.estimate(now);
        ASSERT_EQ(est, estimate_from_cache(cache, now)) << now;
        ASSERT_EQ(index.blocks(now), usage_blocks(counted_entries(cache, now))) << now;
        some += est.has_value();
    }
    EXPECT_GT(some, moments.size() / 2);
}

TEST(JsonlListing, FollowsLinksButNeverEntersADirectoryTwice) {
    if (!tavrel::test::can_make_links()) GTEST_SKIP() << "this system makes no links";
    TempDir dir;
    const fs::path root = dir.path() / "projects";
    write_file(root / "p" / "b.jsonl", "");
    write_file(root / "p" / "a.jsonl", "");
    write_file(root / "p" / "a.JSONL", "");
    write_file(root / "p" / "deep" / "c.jsonl", "");
    write_file(dir.path() / "elsewhere" / "d.jsonl", "");
    ASSERT_TRUE(tavrel::test::make_link(root, root / "p" / "deep" / "loop", true));        // back to the top
    ASSERT_TRUE(tavrel::test::make_link(root / "p", root / "p" / "deep" / "again", true));  // back to a parent
    ASSERT_TRUE(tavrel::test::make_link(dir.path() / "elsewhere", root / "linked", true));
    ASSERT_TRUE(tavrel::test::make_link(dir.path() / "nowhere.jsonl", root / "broken.jsonl"));

    std::vector<fs::path> files;
    collect_jsonl_files(root, files);
    std::vector<std::string> rel;
    for (const auto& f : files) rel.push_back(f.lexically_relative(root).generic_string());
    EXPECT_EQ(rel, (std::vector<std::string>{"broken.jsonl", "linked/d.jsonl", "p/a.jsonl", "p/b.jsonl",
                                             "p/deep/c.jsonl"}));

    // With their details: the link to nothing has none, which is how the scan passes it by.
    std::vector<tavrel::platform::ListedFile> listed;
    tavrel::platform::list_files(root, "jsonl", listed, true);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_FALSE(listed[0].meta.has_value()) << listed[0].path;
    for (size_t i = 1; i < listed.size(); ++i) EXPECT_TRUE(listed[i].meta) << listed[i].path;
}

// Codex

const char* const CODEX_OLDER =
    R"({"timestamp":"2025-03-10T12:00:00.000Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":20.0,"resets_at":1741620000},"secondary":{"used_percent":5,"resets_at":1742000000}}}})"
    "\n"
    R"({"timestamp":"2025-03-10T13:00:00.000Z","type":"event_msg","payload":{"rate_limits":null,"z":{"rate_limits":{"primary":{"used_percent":42.5,"resets_at":1741629600},"secondary":{"used_percent":7.25,"resets_at":1742000000}}}}})"
    "\n"
    R"({"timestamp":"2025-03-10T14:00:00Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":50,"resets_at":1741629600.0},"secondary":{"used_percent":8,"resets_at":1742000000}}}})"
    "\n";

const char* const CODEX_NEWEST =
    R"({"timestamp":"2025-03-10T16:00:00Z","type":"event_msg","payload":{"type":"agent_message","text":"no limits here"}})" "\n";

TEST(CodexScan, NewestFileWithARecordAndItsLastQualifyingLine) {
    TempDir dir;
    const fs::path sessions = dir.path() / "sessions";
    write_file(sessions / "2025" / "03" / "10" / "b.jsonl", CODEX_NEWEST, NOW - 1000);
    write_file(sessions / "2025" / "03" / "09" / "a.jsonl", CODEX_OLDER, NOW - 2000);
    ManualClock clock(NOW);

    auto limits = scan_codex(sessions, clock);
    ASSERT_TRUE(limits);
    // The fractional resets_at of the last line disqualifies it; the null rate_limits of the
    // second line does not stop the search, which finds the nested record.
    EXPECT_EQ(*limits, (CodexLimits{{0.425, 1741629600000}, {0.0725, 1742000000000}, 1741611600000}));

    // Only the first line: its five-hour reset (15:20) has passed, so its use reads 0.
    write_file(sessions / "2025" / "03" / "09" / "a.jsonl",
               std::string(CODEX_OLDER).substr(0, std::string(CODEX_OLDER).find('\n') + 1), NOW - 2000);
    limits = scan_codex(sessions, clock);
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->five_hour, (UsageWindow{0, 1741620000000}));
    EXPECT_EQ(limits->weekly, (UsageWindow{0.05, 1742000000000}));
}

TEST(CodexScan, OnlyTheEightNewestFilesAreRead) {
    TempDir dir;
    const fs::path sessions = dir.path() / "sessions";
    for (int i = 0; i < 10; ++i)
        write_file(sessions / ("f" + std::to_string(i) + ".jsonl"), i >= 8 ? CODEX_OLDER : CODEX_NEWEST, NOW - i * 1000);
    ManualClock clock(NOW);
    EXPECT_EQ(scan_codex(sessions, clock), std::nullopt);  // the record lies in the 9th and 10th newest
    write_file(sessions / "f9.jsonl", CODEX_OLDER, NOW + 1000);
    EXPECT_TRUE(scan_codex(sessions, clock));
}

// What stands under a log's name and is no log that can be read is skipped at once (a pipe's
// open would block, a device's reads never end), and the real logs beside it count as they
// would alone, for both sources. Were any of them read, its reply and its record would count.
TEST(LogScan, WhatIsNoReadableLogAmongTheLogsIsSkipped) {
    ClaudeTree tree;
    const fs::path sessions = tree.dir.path() / "sessions";
    write_file(sessions / "2025" / "03" / "09" / "a.jsonl", CODEX_OLDER, NOW - 2000);
    const std::string unread =
        R"({"type":"assistant","timestamp":"2025-03-10T16:30:00Z","requestId":"u","message":{"id":"u","usage":{"input_tokens":90000}}})" "\n"
        R"({"timestamp":"2025-03-10T16:40:00Z","type":"event_msg","payload":{"rate_limits":{"primary":{"used_percent":99,"resets_at":1741629600},"secondary":{"used_percent":99,"resets_at":1742000000}}}})" "\n";
    using Held = std::shared_ptr<void>;
    auto made = [](bool ok) -> Held { return ok ? std::make_shared<bool>(true) : nullptr; };
    struct Case {
        const char* what;
        const char* name;
        std::function<Held(const fs::path&)> make;
        bool link = true;  // made as a link, which some systems cannot make
    };
    const Case cases[] = {
        {"a pipe", "pipe.jsonl", [](const fs::path& f) { return tavrel::test::make_pipe(f); }, PIPES_ARE_LINKS},
        {"a link to a device", "device.jsonl", [&](const fs::path& f) { return made(tavrel::test::make_device_link(f)); }},
        {"a link to nothing", "broken.jsonl", [&](const fs::path& f) { return made(tavrel::test::make_link(f.parent_path() / "gone", f)); }},
        {"a folder", "folder.jsonl", [&](const fs::path& f) { return made(fs::create_directory(f)); }, false},
#ifdef _WIN32
        // A log another program holds open without sharing it cannot be read for now.
        {"a file held without sharing", "held.jsonl", [&](const fs::path& f) {
             write_file(f, unread, NOW - 1000);
             return tavrel::test::hold_without_sharing(f);
         }, false},
        // A log with a device's name, made through the form that allows it: where the plain
        // name reaches the device, it cannot be read.
        {"a device's name", "COM1.jsonl", [&](const fs::path& f) {
             write_file(tavrel::test::extended_path(f), tavrel::test::reaches_device(f) ? unread : "", NOW - 1000);
             return made(fs::exists(tavrel::test::extended_path(f)));
         }, false},
#endif
    };
    std::vector<Held> held;
    for (const fs::path& folder : {tree.projects / "proj-a", sessions}) {
        for (const Case& c : cases) {
            if (c.link && !tavrel::test::can_make_links()) continue;
            held.push_back(c.make(folder / c.name));
            ASSERT_TRUE(held.back()) << c.what;
        }
    }
    ClaudeLogCache cache;
    auto est = scan_claude_code(tree.projects, cache, NOW);
    ASSERT_TRUE(est);
    EXPECT_EQ(est->block_tokens, 700u);
    EXPECT_EQ(est->max_block_tokens, 2000u);
    EXPECT_EQ(est->week_tokens, 2700u);

    ManualClock clock(NOW);
    auto limits = scan_codex(sessions, clock);
    ASSERT_TRUE(limits);
    EXPECT_EQ(*limits, (CodexLimits{{0.425, 1741629600000}, {0.0725, 1742000000000}, 1741611600000}));
}

TEST(CodexLine, QualifyingShapes) {
    auto line = [](const std::string& limits, const std::string& extra = R"("timestamp":"2025-03-10T12:00:00Z",)") {
        return "{" + extra + R"("payload":{"rate_limits":)" + limits + "}}";
    };
    const std::string ok_secondary = R"("secondary":{"used_percent":5,"resets_at":1742000000})";
    struct Case {
        std::string line;
        bool qualifies;
    };
    const Case cases[] = {
        {line(R"({"primary":{"used_percent":1,"resets_at":1742000000},)" + ok_secondary + "}"), true},
        {line(R"({"primary":{"used_percent":"1","resets_at":1742000000},)" + ok_secondary + "}"), false},
        {line(R"({"primary":{"used_percent":1,"resets_at":1e9},)" + ok_secondary + "}"), false},
        {line(R"({"primary":{"used_percent":1,"resets_at":9223372036854775807},)" + ok_secondary + "}"), false},  // × 1000 overflows
        {line(R"({"primary":{"used_percent":1,"resets_at":9223372036854775808},)" + ok_secondary + "}"), false},
        {line(R"({"primary":{"used_percent":1,"resets_at":1742000000}})"), false},
        {line(R"([{"primary":{}}])"), false},
        {line(R"({"primary":{"used_percent":1,"resets_at":1742000000},)" + ok_secondary + "} junk"), false},
        {line(R"({"primary":{"used_percent":1,"resets_at":1742000000},)" + ok_secondary + "}") + std::string("\0x", 2), false},
    };
    for (const auto& c : cases) EXPECT_EQ(codex_limits_from_line(c.line, NOW).has_value(), c.qualifies) << c.line;

    // No usable time stamp: updatedAt is now.
    auto no_time = codex_limits_from_line(line(R"({"primary":{"used_percent":1,"resets_at":1742000000},)" + ok_secondary + "}", ""), NOW);
    ASSERT_TRUE(no_time);
    EXPECT_EQ(no_time->updated_at, NOW);
}

TEST(FindRateLimits, SearchesMembersInByteOrderAndSkipsNull) {
    auto v = SortedJson::parse(R"({"\u00e9":{"rate_limits":3},"b":[{"x":1},{"rate_limits":2}],"a":{"rate_limits":null},"Z":{"y":{"rate_limits":1}}})");
    const SortedJson* found = find_rate_limits(v);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, 1);  // "Z" < "a" < "b" < "é"
    v.erase("Z");
    EXPECT_EQ(*find_rate_limits(v), 2);
    EXPECT_EQ(find_rate_limits(SortedJson::parse(R"([1,"rate_limits",{"rate_limits":null}])")), nullptr);
}

TEST(LogScanner, ReadsBothSourcesUnderTheProfile) {
    TempDir home;
    write_file(home.path() / ".claude" / "projects" / "p" / "s1.jsonl", S1, NOW);
    write_file(home.path() / ".codex" / "sessions" / "a.jsonl", CODEX_OLDER, NOW);
    ManualClock clock(NOW);
    LogScanner scanner([&] { return std::optional<fs::path>(home.path()); }, clock);
    auto result = scanner.scan();
    ASSERT_TRUE(result.claude);
    EXPECT_EQ(result.claude->max_block_tokens, 2000u);
    ASSERT_TRUE(result.codex);
    EXPECT_EQ(result.codex->updated_at, 1741611600000);
    EXPECT_EQ(scanner.files_read(), 1u);
}

}  // namespace
}  // namespace tavrel::limits
