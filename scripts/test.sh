#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test layer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/deps.sh"
"$root/scripts/build.sh"

echo "== native tests"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# The sanitizer builds (CMakePresets.json) stop at the first report. Leaks count as faults.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets"
cmake --preset asan -Wno-dev >/dev/null
cmake --build build-asan -j"$(nproc)"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

echo "== the tests that start threads, under ThreadSanitizer"
cmake --preset tsan -Wno-dev >/dev/null
cmake --build build-tsan -j"$(nproc)"
ctest --test-dir build-tsan --output-on-failure -j"$(nproc)"

echo "== the Windows build (mingw-w64), its tests under Wine"
# A prefix of the run's own, made anew each time (wineboot takes a few seconds); its wineserver
# is ended afterwards.
export WINEPREFIX=${TAVREL_WINEPREFIX:-$root/build-windows/wine-prefix}
rm -rf "$WINEPREFIX"
cmake --preset windows -Wno-dev >/dev/null
cmake --build build-windows -j"$(nproc)"
status=0
ctest --test-dir build-windows --output-on-failure || status=$?
wineserver -k 2>/dev/null || true
((status == 0))

if [[ -f ui/package.json ]]; then
  echo "== page tests"
  (cd ui && npm test --silent)
fi

if [[ -f tests/peers/package.json ]]; then
  echo "== checks against other programs' readings"
  (cd tests/peers && npm test --silent)
fi

if [[ -f e2e/package.json ]]; then
  echo "== browser and window tests"
  (cd e2e && npm test --silent)
fi
