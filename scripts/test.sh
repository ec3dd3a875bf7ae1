#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test layer. Each stage ends with
# its wall time, so a slow one shows in the log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Processor seconds used so far by the processes this script (or its subshell PID) has waited
# for, user and system: a stage's share tells what it would take on a machine with fewer cores
# than this one.
ticks_per_second=$(getconf CLK_TCK)
children_cpu() {
  local stat fields
  read -r stat </proc/"${1:-$$}"/stat
  read -ra fields <<<"${stat##*) }"
  echo $(((fields[13] + fields[14]) / ticks_per_second))
}

# stage NAME COMMAND...: runs one stage between a heading and its wall and processor time.
stage() {
  local name=$1 start=$SECONDS cpu_start status=0
  cpu_start=$(children_cpu)
  shift
  echo "== $name"
  "$@" || status=$?
  local times="$((SECONDS - start)) s, processor $(($(children_cpu) - cpu_start)) s"
  if ((status)); then
    echo "== $name: failed after $times"
    exit "$status"
  fi
  echo "== $name: $times"
}

# The builds of CMakePresets.json. The sanitizer builds give their tests the runtime options themselves
# (cmake/Sanitizers.cmake): ctest by hand runs them exactly as here.
preset_build() {
  cmake --preset "$1" -Wno-dev >/dev/null && cmake --build "build-$1" -j"$(nproc)"
}

# The floors of the native side: no include runs up a floor or back and forth.
check_layers() {
  python3 "$root/tools/check_layers.py" --self-test && python3 "$root/tools/check_layers.py"
}

# inside DIR COMMAND...: runs a command inside a folder of the repository.
inside() { (cd "$1" && shift && "$@"); }

# The Windows build's tests run under Wine in a prefix of the run's own, made anew each time
# (wineboot takes a few seconds) beside the build's own prefix in the user's cache, not in the
# checkout, whose file system may not hold what Wine makes there; two runs side by side each
# have their own. Only that prefix's wineserver is ended afterwards, and the prefix removed.
windows_tests() {
  local cache=${XDG_CACHE_HOME:-$HOME/.cache}/tavrel
  mkdir -p "$cache"
  if [[ -n ${TAVREL_WINEPREFIX:-} ]]; then
    export WINEPREFIX=$TAVREL_WINEPREFIX
    rm -rf "$WINEPREFIX"
  else
    export WINEPREFIX
    WINEPREFIX=$(mktemp -d "$cache/wine-tests.XXXXXX")
  fi
  local probe status=0
  # A machine whose Wine cannot start its own command interpreter cannot run these tests at all;
  # that is said, with Wine's words, and the stage is skipped rather than failed.
  if ! probe=$("$root/scripts/wine-run.sh" cmd /c exit 0 2>&1); then
    echo "Wine runs no program on this machine; the Windows build's tests are skipped:"
    printf '%s\n' "$probe"
  else
    ctest --test-dir build-windows --output-on-failure || status=$?
    # The page in Chromium against the Windows host, in the same prefix.
    if [[ -f e2e/package.json ]]; then
      TAVREL_WINE_HOST=$root/build-windows/tavrel-host.exe inside e2e node --test tests/windows_host.test.mjs || status=$?
    fi
  fi
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [[ -n ${TAVREL_WINEPREFIX:-} ]] || rm -rf "$WINEPREFIX"
  return "$status"
}

# The three other builds compile in the background at the lowest priority while the page,
# browser and window tests run: those wait on pages and windows more than they compute, and
# leave a core idle for much of their time. Their own lines and times are printed when they
# are waited for.
later_builds() {
  local preset start cpu_start me=$BASHPID
  for preset in asan tsan windows; do
    start=$SECONDS
    cpu_start=$(children_cpu "$me")
    echo "== $preset build"
    if ! preset_build "$preset"; then
      echo "== $preset build: failed after $((SECONDS - start)) s"
      return 1
    fi
    echo "== $preset build: $((SECONDS - start)) s, processor $(($(children_cpu "$me") - cpu_start)) s"
  done
}
later_pid=
later_log=
start_later_builds() {
  later_log=$(mktemp)
  # A process group of its own, so that a stage that fails ends the builds with the script.
  set -m
  (renice -n 19 "$BASHPID" >/dev/null && later_builds) >"$later_log" 2>&1 &
  later_pid=$!
  set +m
}
wait_later_builds() {
  local status=0
  wait "$later_pid" || status=$?
  later_pid=
  cat "$later_log"
  return "$status"
}
end_later_builds() {
  if [[ -n $later_pid ]]; then kill -- "-$later_pid" 2>/dev/null || true; fi
  if [[ -n $later_log ]]; then rm -f "$later_log"; fi
}
trap end_later_builds EXIT
# Ended by a signal, the script still ends the builds behind it.
trap 'exit 130' INT HUP
trap 'exit 143' TERM

stage "dependencies" "$root/scripts/deps.sh"
stage "includes against the floors of the native side" check_layers
# build/ holds the programs the browser and window tests start, without the C++ tests: those
# run in the sanitizer build.
stage "build" "$root/scripts/build.sh" -DTAVREL_TESTS=OFF
start_later_builds

if [[ -f ui/package.json ]]; then
  stage "page tests" inside ui npm test --silent
fi

if [[ -f tests/peers/package.json ]]; then
  stage "checks against other programs' readings" inside tests/peers npm test --silent
fi

if [[ -f e2e/package.json ]]; then
  stage "browser and window tests" inside e2e npm test --silent
fi

stage "AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer and Windows builds (behind the tests above)" \
  wait_later_builds
stage "native tests under AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets" \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
stage "the tests that start threads, under ThreadSanitizer" \
  ctest --test-dir build-tsan --output-on-failure -j"$(nproc)"
stage "the Windows build's tests under Wine" windows_tests

echo "== all stages passed in $SECONDS s, processor $(children_cpu) s"
