# 64-bit Windows with Debian's mingw-w64 (GCC with posix threads, for std::thread and
# std::mutex); the programs it builds run here under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVREL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TAVREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Build steps that run a program of the build (the page packer, test discovery) run it under
# Wine, in a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh)

# A batch of sixteen test sources holds more sections than a plain COFF object may (32,767):
# the big-object form has room for them.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")

# The compiler's own runtime (libstdc++, libgcc, winpthreads) linked in: each program is one
# file that runs without DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# LLVM's linker where it is there. Debian's mingw GCC is built to run GNU ld whatever -fuse-ld
# says, and GNU ld took over two minutes over the test program's sections, where LLVM's takes
# under a second: a specs file makes the driver hand its linker command line to
# mingw-lld.sh instead.
find_program(TAVREL_MINGW_LLD ld.lld)
if(TAVREL_MINGW_LLD AND NOT CMAKE_CURRENT_LIST_DIR MATCHES " ")
  set(TAVREL_MINGW_LLD_SPECS ${CMAKE_BINARY_DIR}/mingw-lld.specs)
  file(WRITE ${TAVREL_MINGW_LLD_SPECS} "*linker:\n${CMAKE_CURRENT_LIST_DIR}/mingw-lld.sh\n\n")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -specs=${TAVREL_MINGW_LLD_SPECS}")
endif()
