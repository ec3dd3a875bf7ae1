# The tests' stand-in for Discord listens on a Unix socket: not in the Windows build yet.
if(WIN32)
  return()
endif()
# The tests' stand-in for the Discord client as a program: the browser tests and the checks
# against other RPC clients run it (e2e/fake_discord.cpp).
add_executable(tavrel-fake-discord ${CMAKE_SOURCE_DIR}/e2e/fake_discord.cpp)
target_include_directories(tavrel-fake-discord PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tavrel-fake-discord PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
cmake_language(DEFER CALL add_dependencies tavrel_tests tavrel-fake-discord)
