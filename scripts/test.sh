#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test layer. Each stage ends with
# its wall time, so a slow one shows in the log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Processor seconds used so far by the processes the shell PID has waited for, user and
# system: a stage's share tells what it would take on a machine with fewer cores than this one.
# Asked from inside $(...), which is a subshell of its own, so the caller names itself.
ticks_per_second=$(getconf CLK_TCK)
children_cpu() {
  local stat fields
  read -r stat </proc/"$1"/stat
  read -ra fields <<<"${stat##*) }"
  echo $(((fields[13] + fields[14]) / ticks_per_second))
}

# stage NAME COMMAND...: runs one stage between a heading and its wall and processor time.
stage() {
  local name=$1 start=$SECONDS me=$BASHPID cpu_start status=0
  cpu_start=$(children_cpu "$me")
  shift
  echo "== $name"
  "$@" || status=$?
  local times="$((SECONDS - start)) s, processor $(($(children_cpu "$me") - cpu_start)) s"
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

# What runs behind the stages in front leaves its lines in this folder, printed when it is
# waited for. Each such job has a process group of its own, so that a stage that fails, or a
# signal, ends it with the script.
behind=$(mktemp -d)
behind_pids=()
# start_behind LOG COMMAND...: starts a job behind the stages; $! is its process.
start_behind() {
  local log=$1
  shift
  set -m
  "$@" >"$behind/$log" 2>&1 &
  set +m
  behind_pids+=("$!")
}
end_behind() {
  local pid
  for pid in "${behind_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  rm -rf "$behind"
}
trap end_behind EXIT
# Ended by a signal, the script still ends what runs behind it.
trap 'exit 130' INT HUP
trap 'exit 143' TERM

# The three other builds compile one after the other at the lowest priority while the page,
# browser and window tests run: those wait on pages and windows more than they compute, and
# leave a core idle for much of their time. Each build leaves its lines and times, then its exit
# status; its tests start once it is done and the browser and window tests are over, while the
# builds after it go on. The Windows build comes first: its tests under Wine mostly wait, so
# they run beside everything after them.
later_builds() {
  local preset status
  renice -n 19 "$BASHPID" >/dev/null
  for preset in windows asan tsan; do
    status=0
    (stage "$preset build" preset_build "$preset") >"$behind/$preset.log" 2>&1 || status=$?
    echo "$status" >"$behind/$preset.status"
    ((status == 0)) || return "$status"
  done
}
builds=
# await_build PRESET: waits for that build and prints its lines; fails as it did.
await_build() {
  local status=$behind/$1.status
  while [[ ! -f $status ]]; do
    # Killed, the job says nothing more: its process is then a zombie, or gone.
    if [[ $(awk '{print $3}' /proc/"$builds"/stat 2>/dev/null) =~ ^(Z|)$ && ! -f $status ]]; then
      cat "$behind/$1.log" 2>/dev/null || true
      echo "the builds ended before the $1 build was done"
      return 1
    fi
    sleep 1
  done
  cat "$behind/$1.log"
  return "$(<"$status")"
}

# The Windows build's tests, behind the sanitizer builds and their tests at the usual priority.
wine=
await_windows_tests() {
  local status=0
  wait "$wine" || status=$?
  cat "$behind/wine.log"
  return "$status"
}

stage "dependencies" "$root/scripts/deps.sh"
stage "includes against the floors of the native side" check_layers
# build/ holds the programs the browser and window tests start, without the C++ tests: those
# run in the sanitizer build.
stage "build" "$root/scripts/build.sh" -DTAVREL_TESTS=OFF
start_behind builds.log later_builds
builds=$!

if [[ -f ui/package.json ]]; then
  stage "page tests" inside ui npm test --silent
fi

if [[ -f tests/peers/package.json ]]; then
  stage "checks against other programs' readings" inside tests/peers npm test --silent
fi

if [[ -f e2e/package.json ]]; then
  stage "browser and window tests" inside e2e npm test --silent
fi

stage "the Windows build (behind the tests above)" await_build windows
start_behind wine.log stage "the Windows build's tests under Wine" windows_tests
wine=$!
stage "the AddressSanitizer + UndefinedBehaviorSanitizer build (behind the tests above)" await_build asan
stage "native tests under AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets" \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
stage "the ThreadSanitizer build (behind the tests above)" await_build tsan
stage "the tests that start threads, under ThreadSanitizer" \
  ctest --test-dir build-tsan --output-on-failure -j"$(nproc)"
stage "the Windows build's tests under Wine (behind the sanitizer tests)" await_windows_tests
wait "$builds"

echo "== all stages passed in $SECONDS s, processor $(children_cpu $$) s"
