#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test layer. Each stage ends with
# its wall time, so a slow one shows in the log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# stage NAME COMMAND...: runs one stage between a heading and its time.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "== $name"
  "$@" || status=$?
  if ((status)); then
    echo "== $name: failed after $((SECONDS - start)) s"
    exit "$status"
  fi
  echo "== $name: $((SECONDS - start)) s"
}

# The sanitizer builds (CMakePresets.json) give their tests the runtime options themselves
# (cmake/Sanitizers.cmake): ctest by hand runs them exactly as here.
sanitizer_build() {
  cmake --preset "$1" -Wno-dev >/dev/null && cmake --build "build-$1" -j"$(nproc)"
}

# The floors of the native side: no include runs up a floor or back and forth.
check_layers() {
  python3 "$root/tools/check_layers.py" --self-test && python3 "$root/tools/check_layers.py"
}

# inside DIR COMMAND...: runs a command inside a folder of the repository.
inside() { (cd "$1" && shift && "$@"); }

stage "dependencies" "$root/scripts/deps.sh"
stage "includes against the floors of the native side" check_layers
stage "build" "$root/scripts/build.sh"
stage "native tests" ctest --test-dir build --output-on-failure -j"$(nproc)"

stage "AddressSanitizer and UndefinedBehaviorSanitizer build, with the fuzz targets" sanitizer_build asan
stage "native tests under AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets" \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

stage "ThreadSanitizer build" sanitizer_build tsan
stage "the tests that start threads, under ThreadSanitizer" \
  ctest --test-dir build-tsan --output-on-failure -j"$(nproc)"

if [[ -f ui/package.json ]]; then
  stage "page tests" inside ui npm test --silent
fi

if [[ -f tests/peers/package.json ]]; then
  stage "checks against other programs' readings" inside tests/peers npm test --silent
fi

if [[ -f e2e/package.json ]]; then
  stage "browser and window tests" inside e2e npm test --silent
fi

echo "== all stages passed in $SECONDS s"
