#!/usr/bin/env bash
# Fuzzes one target for longer than the test run does:
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]     (SECONDS defaults to 600)
# Builds the target in build-asan/ first. Inputs it finds beyond the seeds are kept in
# build-asan/fuzz/TARGET/corpus/ and used by the next run; a crashing input is written to
# build-asan/fuzz/TARGET/crashes/. Once the fault is mended, copy that input into
# fuzz/corpus/TARGET/ so the test run replays it from then on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

targets() { for f in fuzz/*.cpp; do basename "$f" .cpp; done; }
if [[ $# -lt 1 || ! -f fuzz/${1}.cpp ]]; then
  echo "usage: $0 TARGET [SECONDS] [libFuzzer options...]; targets:" >&2
  targets | sed 's/^/  /' >&2
  exit 2
fi
name=$1
seconds=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))

[[ -f build-asan/CMakeCache.txt ]] || cmake --preset asan -Wno-dev >/dev/null
cmake --build build-asan --target "fuzz_$name" -j"$(nproc)"

work=build-asan/fuzz/$name
mkdir -p "$work/corpus" "$work/crashes"
dict=()
[[ -f fuzz/$name.dict ]] && dict=(-dict="fuzz/$name.dict")
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
exec "build-asan/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/crashes/" "${dict[@]}" "$@" "$work/corpus" "fuzz/corpus/$name"
