# What of the library and its tests the Windows build leaves out for now: sources still written
# against POSIX only, and the tests of the Linux layer and of what needs those sources.
set(TAVREL_WINDOWS_UNPORTED
  src/limits/hook_server.cpp      # BSD sockets, eventfd, poll
  src/limits/log_scan.cpp         # openat, fdopendir, mmap, getpwuid
  src/shell/single_instance.cpp   # a Unix socket, poll, flock
)
foreach(source IN LISTS TAVREL_WINDOWS_UNPORTED)
  list(REMOVE_ITEM TAVREL_CORE_SOURCES ${CMAKE_SOURCE_DIR}/${source})
endforeach()

# The tests of the Linux layer, and of the sources above.
set(TAVREL_WINDOWS_UNPORTED_TESTS
  tests/platform/
  tests/limits/hook_server_test.cpp
  tests/limits/log_scan_test.cpp
  tests/shell/single_instance_test.cpp
)
function(tavrel_windows_test_sources var)
  set(kept ${${var}})
  foreach(entry IN LISTS TAVREL_WINDOWS_UNPORTED_TESTS)
    string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${CMAKE_SOURCE_DIR}/${entry}")
    list(FILTER kept EXCLUDE REGEX "^${pattern}")
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()
