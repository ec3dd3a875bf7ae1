# The headless host: the whole program over a windowless backend that speaks JSON lines on
# standard input and output (browser tests, scripted runs).
add_executable(tavrel-host ${CMAKE_SOURCE_DIR}/src/app/main.cpp ${CMAKE_SOURCE_DIR}/src/app/host_main.cpp)
target_link_libraries(tavrel-host PRIVATE tavrel_core)
if(WIN32)
  # Its standard input and output carry JSON lines: bytes as they are, with no CR added before
  # each line feed and no stop at a Ctrl-Z.
  target_link_libraries(tavrel-host PRIVATE ${CMAKE_FIND_ROOT_PATH}/lib/binmode.o)
endif()
# Process tests start the host, so it is built with them (the test target is defined later).
cmake_language(DEFER CALL tavrel_tests_need tavrel-host)
