# What of the library and its tests the Windows build leaves out for now: sources still written
# against POSIX only, and the tests of the Linux layer and of what needs those sources.
set(TAVREL_WINDOWS_UNPORTED
  src/shell/single_instance.cpp   # its Windows form: single_instance_win.cpp beside it
)
foreach(source IN LISTS TAVREL_WINDOWS_UNPORTED)
  list(REMOVE_ITEM TAVREL_CORE_SOURCES ${CMAKE_SOURCE_DIR}/${source})
endforeach()

# The tests of the Linux layer (tests/platform/win/ has the Windows layer's own), of the
# sources above, of the Node.js peer (no Node.js under Wine) and the session-bus peers' fakes.
set(TAVREL_WINDOWS_UNPORTED_TESTS
  "tests/platform/[^/]*$"
  "tests/limits/ccusage_peer_test.cpp"                   # runs the Node.js peer program
  "tests/support/fake_(mpris_player|notification_server).cpp"
)
function(tavrel_windows_test_sources var)
  set(kept ${${var}})
  foreach(pattern IN LISTS TAVREL_WINDOWS_UNPORTED_TESTS)
    string(REPLACE "." "\\." pattern "${pattern}")
    list(FILTER kept EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${pattern}")
  endforeach()
  # The Windows forms of the test helpers include the system's headers, whose macros take
  # ordinary names (`near`, `interface`): they are compiled on their own, outside the batches.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/system_win.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/child_process_win.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  # So are the tests that speak to named pipes themselves: the fake Discord client's and the
  # single-instance guard's.
  foreach(test IN ITEMS discord/rpc discord/session discord/worker shell/single_instance)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/${test}_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# The hook posted by the system's curl is left out of the Windows run: Wine has no curl.exe.
set(TAVREL_WINDOWS_TEST_FILTER "--gtest_filter=-HookServer.RealCurlPostIsEmittedAndABrowserOriginIsNot")
