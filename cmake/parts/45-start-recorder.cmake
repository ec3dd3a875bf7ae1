# The tests' stand-in for a program they start detached (tests/programs/start_recorder.c): it
# records its working folder and arguments, so a test sees how it was started on any system.
add_executable(tavrel-start-recorder ${CMAKE_SOURCE_DIR}/tests/programs/start_recorder.c)
cmake_language(DEFER CALL tavrel_tests_need tavrel-start-recorder)
