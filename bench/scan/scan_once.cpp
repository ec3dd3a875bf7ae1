// One usage-limits scan in a process of its own, so a benchmark can time a cold process
// against a cold process (bench/limits_vs_ccusage.sh):
//
//   tavrel_scan_once make-tree DIR [dense|short]   writes a generated log tree to DIR/projects
//   tavrel_scan_once scan PROJECTS [NOW_MS]        scans once (empty cache), prints the running block
//                                                  and a digest of every block, at NOW_MS (default now)

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../claude_tree.hpp"
#include "base/clock.hpp"
#include "limits/log_scan.hpp"

int main(int argc, char** argv) {
    const bool make = argc >= 3 && std::strcmp(argv[1], "make-tree") == 0;
    const char* kind = make && argc == 4 ? argv[3] : "dense";
    if ((make ? argc > 4 : argc != 3 && argc != 4) || (std::strcmp(kind, "dense") != 0 && std::strcmp(kind, "short") != 0)) {
        std::fprintf(stderr, "usage: %s make-tree DIR [dense|short] | scan PROJECTS [NOW_MS]\n", argv[0]);
        return 2;
    }
    const int64_t now = !make && argc == 4 ? std::strtoll(argv[3], nullptr, 10)
                                           : tavrel::SystemClock::instance().now_unix_ms();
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
    // Every block, folded into one number: two scans that agree on it formed the same blocks.
    uint64_t digest = 14695981039346656037ULL;
    const auto& blocks = index.blocks(now);
    for (const auto& b : blocks) {
        for (uint64_t v : {static_cast<uint64_t>(b.start), b.tokens}) digest = (digest ^ v) * 1099511628211ULL;
    }
    std::printf("{\"files\":%zu,\"entries\":%zu,\"counted\":%zu,\"active\":%s,\"blockTokens\":%llu,\"weekTokens\":%llu,"
                "\"maxBlockTokens\":%llu,\"blocks\":%zu,\"blocksDigest\":\"%016llx\"}\n",
                read, entries, index.size(), est && est->resets_at ? "true" : "false",
                static_cast<unsigned long long>(est ? est->block_tokens : 0),
                static_cast<unsigned long long>(est ? est->week_tokens : 0),
                static_cast<unsigned long long>(est ? est->max_block_tokens : 0), blocks.size(),
                static_cast<unsigned long long>(digest));
    return 0;
}
