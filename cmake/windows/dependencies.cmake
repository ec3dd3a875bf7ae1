# The libraries of the Windows build. Debian has no mingw builds of libsodium, brotli or simdjson:
# they are compiled here from Debian's source packages of them, which scripts/deps.sh unpacks
# into TAVREL_WINDOWS_SOURCES. JSON is header-only (the system's copy); GoogleTest is built from
# Debian's sources of it. HTTPS goes through WinHTTP, so there is no libcurl.

set(TAVREL_WINDOWS_SOURCES ${CMAKE_SOURCE_DIR}/.deps/windows CACHE PATH
  "where scripts/deps.sh unpacked the sources of the Windows build's libraries")

function(tavrel_windows_source var name)
  file(GLOB dirs LIST_DIRECTORIES true ${TAVREL_WINDOWS_SOURCES}/${name}-*)
  list(FILTER dirs EXCLUDE REGEX "\\.(tar|gz|xz|dsc)")
  if(NOT dirs)
    message(FATAL_ERROR "no ${name} sources in ${TAVREL_WINDOWS_SOURCES}: run scripts/deps.sh")
  endif()
  list(GET dirs 0 dir)
  message(STATUS "Windows build: ${name} from ${dir}")
  set(${var} ${dir} PARENT_SCOPE)
endfunction()

# Third-party code keeps its own warnings to itself.
set(TAVREL_QUIET -w)

# nlohmann-json: the system's headers alone, through a folder holding nothing else (the whole of
# /usr/include would bring the host's C library along).
set(TAVREL_WINDOWS_INCLUDE ${CMAKE_BINARY_DIR}/windows-include)
file(MAKE_DIRECTORY ${TAVREL_WINDOWS_INCLUDE})
file(CREATE_LINK /usr/include/nlohmann ${TAVREL_WINDOWS_INCLUDE}/nlohmann SYMBOLIC)
add_library(tavrel_json INTERFACE)
target_include_directories(tavrel_json SYSTEM INTERFACE ${TAVREL_WINDOWS_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS tavrel_json)

# simdjson: its single-file release form.
tavrel_windows_source(SIMDJSON_DIR simdjson)
add_library(tavrel_simdjson STATIC ${SIMDJSON_DIR}/singleheader/simdjson.cpp)
target_include_directories(tavrel_simdjson SYSTEM PUBLIC ${SIMDJSON_DIR}/singleheader)
target_compile_options(tavrel_simdjson PRIVATE ${TAVREL_QUIET})
add_library(simdjson::simdjson ALIAS tavrel_simdjson)

# libsodium: every source of the library, with the configuration its Windows project uses
# (static, little-endian, the portable code paths chosen at run time).
tavrel_windows_source(SODIUM_DIR libsodium)
file(GLOB_RECURSE SODIUM_SOURCES ${SODIUM_DIR}/src/libsodium/*.c)
add_library(tavrel_sodium STATIC ${SODIUM_SOURCES})
# Its headers, with the release's version header for builds without its configure step.
file(COPY ${SODIUM_DIR}/src/libsodium/include/ DESTINATION ${TAVREL_WINDOWS_INCLUDE} PATTERN "*.in" EXCLUDE)
configure_file(${SODIUM_DIR}/builds/msvc/version.h ${TAVREL_WINDOWS_INCLUDE}/sodium/version.h COPYONLY)
target_include_directories(tavrel_sodium PRIVATE ${TAVREL_WINDOWS_INCLUDE}/sodium)
target_include_directories(tavrel_sodium SYSTEM PUBLIC ${TAVREL_WINDOWS_INCLUDE})
target_compile_definitions(tavrel_sodium PUBLIC SODIUM_STATIC PRIVATE NATIVE_LITTLE_ENDIAN HAVE_CPUID)
target_compile_options(tavrel_sodium PRIVATE ${TAVREL_QUIET})
target_link_libraries(tavrel_sodium PRIVATE advapi32)
add_library(PkgConfig::SODIUM ALIAS tavrel_sodium)

# brotli: the decoder, the encoder and their common tables.
tavrel_windows_source(BROTLI_DIR brotli)
file(GLOB BROTLI_SOURCES ${BROTLI_DIR}/c/common/*.c ${BROTLI_DIR}/c/dec/*.c ${BROTLI_DIR}/c/enc/*.c)
add_library(tavrel_brotli STATIC ${BROTLI_SOURCES})
target_include_directories(tavrel_brotli SYSTEM PUBLIC ${BROTLI_DIR}/c/include)
target_compile_options(tavrel_brotli PRIVATE ${TAVREL_QUIET})
add_library(PkgConfig::BROTLI ALIAS tavrel_brotli)

# GoogleTest and GoogleMock from Debian's sources, linked statically (their own GTest:: names).
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Built without optimisation, as the tests are: optimising gtest-all.cc alone took 40 s.
foreach(target IN ITEMS gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -O0)
endforeach()
