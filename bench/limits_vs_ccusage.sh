#!/usr/bin/env bash
# The usage-limits log scan against the peer ccusage and against `cat`, cold process against
# cold process, on two generated Claude Code log trees of about the same size: one as dense as
# real logs (one reply per 1-2 KB) and one of short replies (one per 300-600 bytes): wall time, CPU time (user + system) and peak memory of each, the ratios, and whether the
# running five-hour block's tokens (input + output + cache creation) agree. Then the rescans,
# in process: one file grown by one reply, nothing changed, and only the clock moved (20 s a
# scan), beside their floor (listing the folders and stating every log). Every file is read
# once first so all three read from the page cache. SCAN_TREES (default "dense short") picks.
# SCAN_BASELINE names another build's tavrel_scan_once: it scans the same tree at the same
# moment, timed as ours is, and the two results must be the same (for a change meant only to
# make the scan cheaper).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -x $root/bench/node_modules/.bin/ccusage ]]; then
  npm ci --prefix "$root/bench" --no-audit --no-fund --loglevel=error
fi
cmake -S "$root" -B "$root/build" -G Ninja -Wno-dev >/dev/null
cmake --build "$root/build" --target tavrel_bench tavrel_scan_once -j2 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for kind in ${SCAN_TREES:-dense short}; do
tree=$work/$kind
mkdir -p "$tree"
echo "== the $kind tree"
"$root/build/tavrel_scan_once" make-tree "$tree" "$kind"
find "$tree/projects" -name '*.jsonl' -print0 | xargs -0 cat >/dev/null

# wall seconds, user + system seconds, peak resident KiB of one command
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$tree/time" "$@" >"$tree/out" 2>/dev/null
  read -r wall user sys peak <"$tree/time"
  echo "$wall $(echo "$user + $sys" | bc) $peak"
}
read -r cat_wall cat_cpu cat_peak < <(measure sh -c "find '$tree/projects' -name '*.jsonl' -print0 | xargs -0 cat >/dev/null")
now_ms=$(date +%s%3N)
read -r our_wall our_cpu our_peak < <(measure "$root/build/tavrel_scan_once" scan "$tree/projects" "$now_ms")
ours=$(cat "$tree/out")
if [[ -n ${SCAN_BASELINE:-} ]]; then
  read -r base_wall base_cpu base_peak < <(measure "$SCAN_BASELINE" scan "$tree/projects" "$now_ms")
  baseline=$(cat "$tree/out")
  echo "baseline, one full scan      wall $base_wall s   CPU $base_cpu s   peak $((base_peak / 1024)) MiB" \
       "(CPU / cat CPU $(echo "scale=2; $base_cpu / $cat_cpu" | bc))"
  if [[ $baseline == "$ours" ]]; then echo "result:                      the same as the baseline's"
  else echo "result:                      DIFFERS from the baseline's"; echo "  ours:     $ours"; echo "  baseline: $baseline"; fi
fi
read -r peer_wall peer_cpu peer_peak < <(HOME=$tree CLAUDE_CONFIG_DIR=$tree measure "$root/bench/node_modules/.bin/ccusage" blocks --json --offline)
cp "$tree/out" "$tree/theirs.json"
TAVREL_BENCH_CLAUDE_TREE=$tree "$root/build/tavrel_bench" --benchmark_filter='^claude_rescan' \
  --benchmark_format=json >"$tree/rescans.json" 2>/dev/null

node - "$tree" "$ours" "$cat_wall $cat_cpu $cat_peak" "$our_wall $our_cpu $our_peak" "$peer_wall $peer_cpu $peer_peak" <<'JS'
const fs = require('fs');
const path = require('path');
const [tree, oursJson, ...rows] = process.argv.slice(2);
const [cat, ours, peer] = rows.map((r) => r.split(' ').map(Number));
let bytes = 0, files = 0;
(function walk(d) {
  for (const e of fs.readdirSync(d, {withFileTypes: true})) {
    const p = path.join(d, e.name);
    if (e.isDirectory()) walk(p); else if (e.name.endsWith('.jsonl')) { files++; bytes += fs.statSync(p).size; }
  }
})(path.join(tree, 'projects'));
const scan = JSON.parse(oursJson);
const row = (name, [wall, cpu, peak]) =>
  console.log(`${name.padEnd(28)} wall ${wall.toFixed(2)} s   CPU ${cpu.toFixed(2)} s   peak ${(peak / 1024).toFixed(0)} MiB`);
console.log(`tree: ${files} files, ${(bytes / 1e6).toFixed(0)} MB, ${scan.counted} distinct replies (${scan.entries} logged)`);
row('cat of every file', cat);
row('tavrel, one full scan', ours);
row('ccusage blocks --offline', peer);
console.log(`tavrel CPU / cat CPU:        ${(ours[1] / cat[1]).toFixed(2)} (goal: at most 1.3)`);
console.log(`ccusage / tavrel:            wall ${(peer[0] / ours[0]).toFixed(1)}x, CPU ${(peer[1] / ours[1]).toFixed(1)}x (goal: CPU at least 30x)`);
console.log(`tavrel peak / ccusage peak:  ${(ours[2] / peer[2]).toFixed(2)} (goal: at most 0.25)`);
const rescans = JSON.parse(fs.readFileSync(path.join(tree, 'rescans.json'), 'utf8')).benchmarks;
const floor = rescans.find((b) => b.name.includes('floor'));
for (const b of rescans) {
  if (b === floor) continue;
  const goal = b.name.includes('one_file') ? 5 : 2;
  console.log(`${b.name.padEnd(40)} ${b.real_time.toFixed(2)} ms (goal: at most ${goal} ms; ${(b.real_time / floor.real_time).toFixed(2)}x the floor)`);
}
console.log(`${'floor: list the folders, stat every log'.padEnd(40)} ${floor.real_time.toFixed(2)} ms`);
const blocks = JSON.parse(fs.readFileSync(path.join(tree, 'theirs.json'), 'utf8')).blocks;
const active = blocks.find(b => b.isActive && !b.isGap);
const theirTokens = active ? active.tokenCounts.inputTokens + active.tokenCounts.outputTokens +
    active.tokenCounts.cacheCreationInputTokens : null;
const ourTokens = scan.active ? scan.blockTokens : null;
console.log(`running block tokens:        tavrel ${ourTokens ?? 'none'}, ccusage ${theirTokens ?? 'none'}` +
            (ourTokens === theirTokens ? ' (agree)' : ' (DIFFER)'));
JS
rm -rf "$tree"
done
