# The headless host: the whole program over a windowless backend that speaks JSON lines on
# standard input and output (browser tests, scripted runs).
# The Windows build has it once every source it needs is ported (cmake/windows/sources.cmake).
if(TAVREL_WINDOWS_UNPORTED)
  return()
endif()
add_executable(tavrel-host ${CMAKE_SOURCE_DIR}/src/app/main.cpp ${CMAKE_SOURCE_DIR}/src/app/host_main.cpp)
target_link_libraries(tavrel-host PRIVATE tavrel_core)
# Process tests start the host, so it is built with them (the test target is defined later).
cmake_language(DEFER CALL add_dependencies tavrel_tests tavrel-host)
