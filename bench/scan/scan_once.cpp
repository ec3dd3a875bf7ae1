// One usage-limits scan in a process of its own, so a benchmark can time a cold process
// against a cold process (bench/limits_vs_ccusage.sh):
//
//   tavrel_scan_once make-tree DIR [dense|short]   writes a generated log tree to DIR/projects
//   tavrel_scan_once scan PROJECTS                 scans once (empty cache), prints the running block

#include <cstdio>
#include <cstring>

#include "../claude_tree.hpp"
#include "base/clock.hpp"
#include "limits/log_scan.hpp"

int main(int argc, char** argv) {
    const bool make = argc >= 3 && std::strcmp(argv[1], "make-tree") == 0;
    const char* kind = make && argc == 4 ? argv[3] : "dense";
    if ((make ? argc > 4 : argc != 3) || (std::strcmp(kind, "dense") != 0 && std::strcmp(kind, "short") != 0)) {
        std::fprintf(stderr, "usage: %s make-tree DIR [dense|short] | scan PROJECTS\n", argv[0]);
        return 2;
    }
    const int64_t now = tavrel::SystemClock::instance().now_unix_ms();
    if (make) {
        if (std::strcmp(kind, "short") == 0) tavrel::bench::make_short_tree(argv[2], now);
        else tavrel::bench::make_tree(argv[2], now);
        return 0;
    }
    tavrel::limits::ClaudeLogCache cache;
    tavrel::limits::UsageIndex index;
    size_t read = 0;
    auto est = tavrel::limits::scan_claude_code(argv[2], cache, index, now, &read);
    size_t entries = 0;
    for (const auto& [path, log] : cache) entries += log.entries.size();
    std::printf("{\"files\":%zu,\"entries\":%zu,\"counted\":%zu,\"active\":%s,\"blockTokens\":%llu,\"weekTokens\":%llu}\n",
                read, entries, index.size(), est && est->resets_at ? "true" : "false",
                static_cast<unsigned long long>(est ? est->block_tokens : 0),
                static_cast<unsigned long long>(est ? est->week_tokens : 0));
    return 0;
}
