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

# What runs behind the stages in front leaves its lines and, once done, its exit status in this
# folder, under the stage's short name; they are printed when it is waited for. Each such job
# has a process group of its own, so that a stage that fails, or a signal, ends it with the
# script.
behind=$(mktemp -d)
behind_pids=()
end_behind() {
  local pid
  for pid in "${behind_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  rm -rf "$behind"
}
trap end_behind EXIT
# Ended by a signal, the script still ends what runs behind it.
trap 'exit 130' INT HUP
trap 'exit 143' TERM

# done_as NAME COMMAND...: runs COMMAND in a subshell (a stage that fails ends only that), its
# lines into NAME's log, then writes its status.
done_as() {
  local name=$1 status=0
  shift
  ("$@") >"$behind/$name.log" 2>&1 || status=$?
  echo "$status" >"$behind/$name.status"
  return "$status"
}
# behind COMMAND...: starts a job behind the stages in front; $! is its process.
behind() {
  set -m
  "$@" &
  set +m
  behind_pids+=("$!")
}
# finished NAME JOB: whether NAME, done inside the job JOB, is done, waiting for it first. A job
# that was killed says nothing more; its process is then a zombie, or gone.
finished() {
  local status=$behind/$1.status job=$2 stat
  while [[ ! -f $status ]]; do
    stat=
    read -r stat 2>/dev/null </proc/"$job"/stat || true
    stat=${stat##*) }
    [[ ${stat%% *} =~ ^(Z|)$ && ! -f $status ]] && return 1
    sleep 1
  done
}
# await NAME JOB: waits for NAME, done inside the job JOB, prints its lines and fails as it did.
await() {
  if ! finished "$1" "$2"; then
    cat "$behind/$1.log" 2>/dev/null || true
    echo "the job behind the tests ended before $1 was done"
    return 1
  fi
  cat "$behind/$1.log"
  return "$(<"$behind/$1.status")"
}

# The three other builds compile one after the other at the lowest priority while the page,
# browser and window tests run: those wait on pages and windows more than they compute, and
# leave a core idle for much of their time. Each build's tests start once it is done and the
# browser and window tests are over, while the builds after it go on. The Windows build comes
# first: its tests under Wine mostly wait, so they run beside everything after them. The builds
# need the compilers the second part of the dependencies brings.
later_builds() {
  local preset
  finished deps "$deps" && [[ $(<"$behind/deps.status") == 0 ]] || return 1
  renice -n 19 "$BASHPID" >/dev/null
  for preset in windows asan tsan; do
    done_as "$preset" stage "$preset build" preset_build "$preset" || return
  done
}

stage "dependencies of the build and the page tests" "$root/scripts/deps.sh" build
# The rest (the desktops and browser of the tests, the sanitizer compiler, the Windows
# toolchain and Wine) comes in while the native side is built: fetching and unpacking wait on
# the network and the disk for much of their time.
behind done_as deps stage "the tests' other dependencies" "$root/scripts/deps.sh" rest
deps=$!
stage "includes against the floors of the native side" check_layers
# build/ holds the programs the browser and window tests start, without the C++ tests: those
# run in the sanitizer build.
stage "build" "$root/scripts/build.sh" -DTAVREL_TESTS=OFF
behind later_builds
builds=$!

if [[ -f ui/package.json ]]; then
  stage "page tests" inside ui npm test --silent
fi

if [[ -f tests/peers/package.json ]]; then
  stage "checks against other programs' readings" inside tests/peers npm test --silent
fi

stage "the tests' other dependencies (behind the stages above)" await deps "$deps"

if [[ -f e2e/package.json ]]; then
  stage "browser and window tests" inside e2e npm test --silent
fi

stage "the Windows build (behind the tests above)" await windows "$builds"
behind done_as wine stage "the Windows build's tests under Wine" windows_tests
wine=$!
stage "the AddressSanitizer + UndefinedBehaviorSanitizer build (behind the tests above)" await asan "$builds"
stage "native tests under AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets" \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
stage "the ThreadSanitizer build (behind the tests above)" await tsan "$builds"
stage "the tests that start threads, under ThreadSanitizer" \
  ctest --test-dir build-tsan --output-on-failure -j"$(nproc)"
stage "the Windows build's tests under Wine (behind the sanitizer tests)" await wine "$wine"
wait "$deps" "$builds" "$wine"

echo "== all stages passed in $SECONDS s, processor $(children_cpu $$) s"
