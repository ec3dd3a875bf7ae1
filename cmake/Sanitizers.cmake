# Sanitizer builds. TAVREL_SANITIZE picks one runtime for everything built after this point
# (the core library, the host, the tests and the fuzzers):
#   address  AddressSanitizer + UndefinedBehaviorSanitizer; any undefined behaviour stops the run
#   thread   ThreadSanitizer
# Both want clang (CMakePresets.json: presets "asan" and "tsan"). With TAVREL_FUZZ the targets
# in fuzz/ are built too (cmake/parts/50-fuzz.cmake).

set(TAVREL_SANITIZE "" CACHE STRING "sanitizer build: empty, address or thread")
set_property(CACHE TAVREL_SANITIZE PROPERTY STRINGS "" address thread)
option(TAVREL_FUZZ "build the libFuzzer targets in fuzz/ (clang, address sanitizer)" OFF)
# The GTK/WebKit window is left out of sanitizer builds: its libraries are not instrumented and
# report their own leaks and races, which are not ours to mend.
option(TAVREL_WINDOW "build the GTK/WebKit window program when WebKitGTK is there" ON)

# TAVREL_SANITIZER_ENV is the runtime's options, set on every test of the build so that ctest
# run by hand behaves as the test command: the run stops at the first report, leaks count as
# faults.
if(TAVREL_SANITIZE STREQUAL "address")
  set(TAVREL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -fno-optimize-sibling-calls)
  set(TAVREL_SANITIZER_ENV
      "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
elseif(TAVREL_SANITIZE STREQUAL "thread")
  set(TAVREL_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  set(TAVREL_SANITIZER_ENV "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
elseif(NOT TAVREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAVREL_SANITIZE must be empty, address or thread, not '${TAVREL_SANITIZE}'")
endif()

if(TAVREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT TAVREL_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "TAVREL_FUZZ needs clang and TAVREL_SANITIZE=address (preset asan)")
  endif()
endif()

if(TAVREL_SANITIZER_FLAGS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(WARNING "sanitizer builds are made and checked with clang; ${CMAKE_CXX_COMPILER_ID} may differ")
  endif()
  add_compile_options(${TAVREL_SANITIZER_FLAGS})
  add_link_options(${TAVREL_SANITIZER_FLAGS})
endif()

# The thread build runs the tests that start threads of their own or through the shell, the
# hook listener, the workers or child processes: the rest are single-threaded, and leaving
# them out keeps the build within the test command's time. The tests over a real sound server
# or session bus (audio sessions, MPRIS, desktop volume, the X11 volume and lock keys) stay
# out: GLib's and libpulse's own threads synchronise in code the sanitizer does not see, so it
# reports races inside those libraries now and then. Telling it to ignore those libraries does
# not help: it then loses their locks too, the very locks our callbacks rely on, and reports
# races in our code that are not there.
set(TAVREL_THREAD_TEST_PATTERN
    "/tests/(app/(app_setup|command_dispatcher|host_hover|host_process|hover_watcher|run_events|second_start)|base/channel|discord/(rpc|session|tokens|worker)|launch/(settings_commands|system_commands)|limits/(hook_server|log_scan)|media/media_monitor|shell/(app|single_instance)|system/volume_key_hook|updater/(update_commands|update_cycle))_test\\.cpp$"
)

# The shared test helpers in tests/support stay, whichever tests use them.
macro(tavrel_sanitizer_test_sources list_var)
  if(TAVREL_SANITIZE STREQUAL "thread")
    list(FILTER ${list_var} INCLUDE REGEX "${TAVREL_THREAD_TEST_PATTERN}|/tests/support/[^/]*\\.cpp$")
  endif()
endmacro()

# Registers the test executable with CTest. A sanitizer build starts the executable a few
# times, each running one shard of the tests, rather than once per test: under a sanitizer
# every start costs about a second, which over some 250 tests outweighs the tests themselves.
set(TAVREL_SANITIZER_SHARDS 4 CACHE STRING "processes the sanitizer builds split the tests over")
function(tavrel_register_tests target)
  # The tests themselves are built without optimisation (the library keeps it): that takes about
  # a third off their compile time, and nothing in them is hot.
  target_compile_options(${target} PRIVATE -O0)
  if(CMAKE_CROSSCOMPILING)
    # Listing the tests would start the program under the emulator at every build: one test.
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1 ${TAVREL_WINDOWS_TEST_FILTER})
    set_tests_properties(${target} PROPERTIES TIMEOUT 900)
    return()
  endif()
  if(NOT TAVREL_SANITIZE)
    # Suites named "...Serial" act on real processes of the machine: they run alone.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Serial.*" PROPERTIES TIMEOUT 120)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "*Serial.*"
      PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
    return()
  endif()
  # The test sources all parse the same large headers: parsed once, the sanitizer builds spend
  # their time on the instrumented code instead. (GCC's precompiled headers of this size cost the
  # normal build more in loading than they save.)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
  math(EXPR last "${TAVREL_SANITIZER_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${target}.shard${shard} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target}.shard${shard} PROPERTIES TIMEOUT 600
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${TAVREL_SANITIZER_SHARDS};GTEST_SHARD_INDEX=${shard};${TAVREL_SANITIZER_ENV}")
  endforeach()
endfunction()
