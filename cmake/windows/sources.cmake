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
