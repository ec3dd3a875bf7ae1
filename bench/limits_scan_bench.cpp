// The usage-limits log scan over a realistic Claude Code log tree: a full scan (empty cache),
// a rescan after one file grew and a rescan with nothing changed. The tree is $TAVREL_BENCH_CLAUDE_TREE when set (made there
// when the folder is empty, and kept), else a temporary one. bench/limits_vs_ccusage.sh runs
// the peer ccusage over the same tree and prints the ratio.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "base/clock.hpp"
#include "claude_tree.hpp"
#include "limits/log_scan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrel::limits;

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
        if (!fs::exists(root / "projects")) tavrel::bench::make_tree(root, tavrel::SystemClock::instance().now_unix_ms());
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
        UsageIndex index;
        est = scan_claude_code(t.root / "projects", cache, index, now);
        benchmark::DoNotOptimize(est);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree_bytes(t.root / "projects")));
    state.counters["block_tokens"] = est ? static_cast<double>(est->block_tokens) : -1;
    state.counters["active"] = est && est->resets_at ? 1 : 0;
}
BENCHMARK(claude_scan_full)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The line reader alone, one thread, over every line of the tree held in memory (each file
// followed by the padding the scan gives its buffers, so lines are read in place).
void claude_line_parse(benchmark::State& state) {
    Tree& t = tree();
    std::vector<fs::path> files;
    collect_jsonl_files(t.root / "projects", files);
    std::vector<std::string> texts;
    uint64_t bytes = 0;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes += text.size();
        text.append(LINE_PADDING, ' ');
        texts.push_back(std::move(text));
    }
    size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        for (const auto& text : texts) {
            std::string_view all(text.data(), text.size() - LINE_PADDING);
            for (std::string_view line : split_lines(all)) {
                const size_t after = static_cast<size_t>(text.data() + text.size() - (line.data() + line.size()));
                entries += parse_claude_code_line(line, after).has_value();
            }
        }
        benchmark::DoNotOptimize(entries);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(claude_line_parse)->Unit(benchmark::kMillisecond)->UseRealTime();

// A rescan after one reply was appended to one file, as Claude Code writes them.
void claude_rescan_one_file_changed(benchmark::State& state) {
    Tree& t = tree();
    const int64_t now = tavrel::SystemClock::instance().now_unix_ms();
    ClaudeLogCache cache;
    UsageIndex index;
    scan_claude_code(t.root / "projects", cache, index, now);
    const auto original = fs::file_size(t.changing);
    size_t read = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(t.changing, std::ios::app)
            << R"({"type":"assistant","timestamp":")" << tavrel::bench::iso(now - 1000) << R"(","requestId":"req_bench)" << n
            << R"(","message":{"id":"msg_bench)" << n << R"(","usage":{"input_tokens":12,"output_tokens":3}}})" "\n";
        ++n;
        state.ResumeTiming();
        benchmark::DoNotOptimize(scan_claude_code(t.root / "projects", cache, index, now, &read));
    }
    fs::resize_file(t.changing, original);
    state.counters["files_read"] = static_cast<double>(read);
}
BENCHMARK(claude_rescan_one_file_changed)->Unit(benchmark::kMillisecond)->UseRealTime();

void claude_rescan_nothing_changed(benchmark::State& state) {
    Tree& t = tree();
    const int64_t now = tavrel::SystemClock::instance().now_unix_ms();
    ClaudeLogCache cache;
    UsageIndex index;
    scan_claude_code(t.root / "projects", cache, index, now);
    for (auto _ : state) benchmark::DoNotOptimize(scan_claude_code(t.root / "projects", cache, index, now));
}
BENCHMARK(claude_rescan_nothing_changed)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nothing changed but the clock, 20 s a scan as the worker's, six days on so that replies leave
// the 30 days on every scan.
void claude_rescan_clock_moved(benchmark::State& state) {
    Tree& t = tree();
    int64_t now = tavrel::SystemClock::instance().now_unix_ms();
    ClaudeLogCache cache;
    UsageIndex index;
    scan_claude_code(t.root / "projects", cache, index, now);
    now += 6 * 86'400'000LL;
    for (auto _ : state) {
        now += 20'000;
        benchmark::DoNotOptimize(scan_claude_code(t.root / "projects", cache, index, now));
    }
}
BENCHMARK(claude_rescan_clock_moved)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a rescan with nothing changed: list the folders and stat every log, nothing else.
int list_and_stat(int parent, const char* name) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return 0;
    }
    int n = 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        if (e->d_type == DT_DIR) {
            n += list_and_stat(fd, e->d_name);
        } else if (::fstatat(fd, e->d_name, &st, 0) == 0) {
            ++n;
        }
    }
    ::closedir(d);
    return n;
}

void claude_rescan_floor_list_and_stat(benchmark::State& state) {
    Tree& t = tree();
    const std::string projects = (t.root / "projects").string();
    for (auto _ : state) benchmark::DoNotOptimize(list_and_stat(AT_FDCWD, projects.c_str()));
}
BENCHMARK(claude_rescan_floor_list_and_stat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
