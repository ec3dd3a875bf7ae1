// The usage-limits log scan over a realistic Claude Code log tree: a full scan (empty cache)
// and a rescan after one file grew. The tree is $TAVREL_BENCH_CLAUDE_TREE when set (made there
// when the folder is empty, and kept), else a temporary one. bench/limits_vs_ccusage.sh runs
// the peer ccusage over the same tree and prints the ratio.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/clock.hpp"
#include "limits/log_scan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrel::limits;

std::string iso(int64_t ms) {
    time_t secs = static_cast<time_t>(ms / 1000);
    tm t{};
    gmtime_r(&secs, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

std::string filler(std::mt19937& rng, size_t n) {
    static const char* words[] = {"the", "function", "returns", "a", "value", "when", "called", "with", "\\\"quoted\\\"",
                                  "arguments", "src/lib/file.ts", "line", "{", "}", "=>", "const", "\\n", "état", "日本"};
    std::string s;
    while (s.size() < n) {
        s += words[rng() % (sizeof words / sizeof *words)];
        s += ' ';
    }
    return s;
}

// About 300 session files of about 1.2 MB each, over the last 25 days, with the shapes Claude
// Code writes: user prompts, large tool results, assistant replies with usage, summaries, and
// some replies logged again in a resumed session's file.
void make_tree(const fs::path& root, int64_t now) {
    std::mt19937 rng(42);
    const int files = 300;
    const int64_t start = now - 25LL * 86'400'000, span = now - 120'000 - start;
    const int64_t step = span / (files * 180);
    int reply = 0;
    std::string previous_tail;
    for (int f = 0; f < files; ++f) {
        fs::path dir = root / "projects" / ("-home-user-project-" + std::to_string(f % 12));
        fs::create_directories(dir);
        std::ofstream out(dir / ("session-" + std::to_string(f) + ".jsonl"), std::ios::binary);
        if (f % 10 == 3) out << previous_tail;  // a resumed session repeats earlier replies
        previous_tail.clear();
        std::string session = "5f3c" + std::to_string(f);
        for (int i = 0; i < 180; ++i) {
            // Steady progress to a minute or two ago, so the last block is running.
            int64_t t = start + span * (f * 180 + i) / (files * 180) + static_cast<int64_t>(rng() % step);
            std::string ts = iso(t);
            std::string common = R"("parentUuid":"a1b2c3d4-0000-4000-8000-)" + std::to_string(1000000 + i) +
                                 R"(","isSidechain":false,"userType":"external","cwd":"/home/user/project","sessionId":")" +
                                 session + R"(","version":"1.0.61","gitBranch":"main",)";
            switch (i % 4) {
                case 0:
                    out << "{" << common << R"("type":"user","message":{"role":"user","content":")" << filler(rng, 400)
                        << R"("},"uuid":"u)" << i << R"(","timestamp":")" << ts << "\"}\n";
                    break;
                case 1:
                    out << "{" << common << R"("type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" << i
                        << R"(","type":"tool_result","content":")" << filler(rng, 2000 + rng() % 30000)
                        << R"("}]},"uuid":"u)" << i << R"(","timestamp":")" << ts << "\"}\n";
                    break;
                default: {
                    ++reply;
                    std::string line = "{" + common + R"("message":{"id":"msg_01)" + std::to_string(reply) +
                                       R"(","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","content":[{"type":"text","text":")" +
                                       filler(rng, 300 + rng() % 3000) +
                                       R"("},{"type":"tool_use","id":"toolu_x","name":"Edit","input":{"file_path":"/home/user/project/src/a.ts","old_string":"x","new_string":"y"}}],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":)" +
                                       std::to_string(rng() % 4000) + R"(,"cache_creation_input_tokens":)" + std::to_string(rng() % 20000) +
                                       R"(,"cache_read_input_tokens":)" + std::to_string(rng() % 90000) + R"(,"output_tokens":)" +
                                       std::to_string(rng() % 3000) + R"(,"service_tier":"standard"}},"requestId":"req_011)" +
                                       std::to_string(reply) + R"(","type":"assistant","uuid":"a)" + std::to_string(i) +
                                       R"(","timestamp":")" + ts + "\"}\n";
                    out << line;
                    if (i > 160) previous_tail += line;
                }
            }
        }
        if (f % 7 == 0) out << R"({"type":"summary","summary":"Refactor the settings view","leafUuid":"x"})" << "\n";
    }
}

struct Tree {
    fs::path root;
    bool temporary = false;
    fs::path changing;
    Tree() {
        if (const char* env = std::getenv("TAVREL_BENCH_CLAUDE_TREE"); env && *env) {
            root = env;
        } else {
            std::string pattern = (fs::temp_directory_path() / "tavrel-limits-bench-XXXXXX").string();
            root = ::mkdtemp(pattern.data());
            temporary = true;
        }
        if (!fs::exists(root / "projects")) make_tree(root, tavrel::SystemClock::instance().now_unix_ms());
        std::vector<fs::path> files;
        collect_jsonl_files(root / "projects", files);
        changing = files.at(files.size() / 2);
    }
    ~Tree() {
        if (temporary) fs::remove_all(root);
    }
};

Tree& tree() {
    static Tree t;
    return t;
}

uint64_t tree_bytes(const fs::path& root) {
    uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) total += e.file_size();
    }
    return total;
}

void claude_scan_full(benchmark::State& state) {
    Tree& t = tree();
    const int64_t now = tavrel::SystemClock::instance().now_unix_ms();
    std::optional<ClaudeEstimate> est;
    for (auto _ : state) {
        ClaudeLogCache cache;
        est = scan_claude_code(t.root / "projects", cache, now);
        benchmark::DoNotOptimize(est);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree_bytes(t.root / "projects")));
    state.counters["block_tokens"] = est ? static_cast<double>(est->block_tokens) : -1;
    state.counters["active"] = est && est->resets_at ? 1 : 0;
}
BENCHMARK(claude_scan_full)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void claude_rescan_one_file_changed(benchmark::State& state) {
    Tree& t = tree();
    const int64_t now = tavrel::SystemClock::instance().now_unix_ms();
    ClaudeLogCache cache;
    scan_claude_code(t.root / "projects", cache, now);
    const auto original = fs::file_size(t.changing);
    size_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(t.changing, std::ios::app) << R"({"type":"user","message":{"role":"user","content":"more"}})" "\n";
        state.ResumeTiming();
        benchmark::DoNotOptimize(scan_claude_code(t.root / "projects", cache, now, &read));
    }
    fs::resize_file(t.changing, original);
    state.counters["files_read"] = static_cast<double>(read);
}
BENCHMARK(claude_rescan_one_file_changed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
