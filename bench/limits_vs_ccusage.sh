#!/usr/bin/env bash
# Times the usage-limits log scan (a full scan, and a rescan after one file grew) against the
# peer ccusage on the same generated Claude Code log tree, prints both times and the ratio, and
# compares the running five-hour block's tokens (input + output + cache creation).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -x $root/bench/node_modules/.bin/ccusage ]]; then
  npm ci --prefix "$root/bench" --no-audit --no-fund --loglevel=error
fi
cmake -S "$root" -B "$root/build" -G Ninja -Wno-dev >/dev/null
cmake --build "$root/build" --target tavrel_bench >/dev/null

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
TAVREL_BENCH_CLAUDE_TREE=$tree "$root/build/tavrel_bench" --benchmark_filter='^claude_' \
  --benchmark_format=json >"$tree/ours.json" 2>/dev/null
start=$(date +%s%N)
HOME=$tree CLAUDE_CONFIG_DIR=$tree "$root/bench/node_modules/.bin/ccusage" blocks --json --offline \
  >"$tree/theirs.json" 2>/dev/null
end=$(date +%s%N)

node - "$tree" $(((end - start) / 1000000)) <<'JS'
const fs = require('fs');
const path = require('path');
const [tree, peerMs] = [process.argv[2], Number(process.argv[3])];
let bytes = 0, files = 0;
(function walk(d) {
  for (const e of fs.readdirSync(d, {withFileTypes: true})) {
    const p = path.join(d, e.name);
    if (e.isDirectory()) walk(p); else if (e.name.endsWith('.jsonl')) { files++; bytes += fs.statSync(p).size; }
  }
})(path.join(tree, 'projects'));
const ours = JSON.parse(fs.readFileSync(path.join(tree, 'ours.json'), 'utf8')).benchmarks;
const full = ours.find(b => b.name.startsWith('claude_scan_full'));
const rescan = ours.find(b => b.name.startsWith('claude_rescan_one_file_changed'));
const blocks = JSON.parse(fs.readFileSync(path.join(tree, 'theirs.json'), 'utf8')).blocks;
const active = blocks.find(b => b.isActive && !b.isGap);
const theirTokens = active ? active.tokenCounts.inputTokens + active.tokenCounts.outputTokens +
    active.tokenCounts.cacheCreationInputTokens : null;
const ratio = peerMs / full.real_time;
console.log(`tree: ${files} files, ${(bytes / 1e6).toFixed(0)} MB`);
console.log(`tavrel full scan:            ${full.real_time.toFixed(1)} ms`);
console.log(`tavrel rescan, one changed:  ${rescan.real_time.toFixed(2)} ms (${rescan.files_read} file read)`);
console.log(`ccusage blocks --offline:    ${peerMs} ms`);
console.log(`ratio ccusage / tavrel:      ${ratio.toFixed(1)}x (goal: at least 20x)`);
console.log(`running block tokens:        tavrel ${full.active ? full.block_tokens : 'none'}, ccusage ${theirTokens ?? 'none'}` +
            ((full.active ? full.block_tokens : null) === theirTokens ? ' (agree)' : ' (DIFFER)'));
JS
