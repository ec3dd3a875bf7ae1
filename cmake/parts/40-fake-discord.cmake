# The tests' stand-in for the Discord client as a program: the browser tests and the checks
# against other RPC clients run it (e2e/fake_discord.cpp). The Windows build's copy serves the
# named pipe, for the browser tests of the Windows host under Wine.
add_executable(tavrel-fake-discord ${CMAKE_SOURCE_DIR}/e2e/fake_discord.cpp)
target_include_directories(tavrel-fake-discord PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tavrel-fake-discord PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
# Built without optimisation, as the tests are: nothing in it is hot, and optimising its JSON
# templates took 40 s of processor time in a sanitizer build (22 s without), 30 s in GCC's (23 s).
target_compile_options(tavrel-fake-discord PRIVATE -O0)
if(WIN32)
  # Control and report lines as bytes, as the host's (20-host.cmake).
  target_link_libraries(tavrel-fake-discord PRIVATE ${CMAKE_FIND_ROOT_PATH}/lib/binmode.o)
endif()
cmake_language(DEFER CALL tavrel_tests_need tavrel-fake-discord)
