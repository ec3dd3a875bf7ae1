# libFuzzer targets: every fuzz/NAME.cpp becomes fuzz_NAME, with its seed inputs in
# fuzz/corpus/NAME/ and, when there is one, its dictionary in fuzz/NAME.dict. Each target is
# two tests: fuzz.NAME.corpus runs every seed once (a crash found once stays a regression),
# fuzz.NAME.run fuzzes for TAVREL_FUZZ_SECONDS from the seeds and what earlier runs found.
if(NOT TAVREL_FUZZ)
  return()
endif()

# The library carries libFuzzer's coverage hooks; libFuzzer itself is linked into the targets
# alone, and in the tests the address sanitizer's runtime answers the hooks.
target_compile_options(tavrel_core PRIVATE -fsanitize=fuzzer-no-link)

set(TAVREL_FUZZ_SECONDS 5 CACHE STRING "seconds of fuzzing per target in the test run")
file(GLOB TAVREL_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
foreach(source IN LISTS TAVREL_FUZZ_SOURCES)
  get_filename_component(name ${source} NAME_WE)
  add_executable(fuzz_${name} ${source})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(fuzz_${name} PRIVATE tavrel_core)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)

  set(seeds ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "fuzz target ${name} has no seed corpus: add fuzz/corpus/${name}/ with a few inputs")
  endif()
  set(dict)
  if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/${name}.dict)
    set(dict -dict=${CMAKE_SOURCE_DIR}/fuzz/${name}.dict)
  endif()
  # What the runs find beyond the seeds, and any crashing input, stay in the build folder.
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${work}/corpus ${work}/crashes)

  add_test(NAME fuzz.${name}.corpus COMMAND fuzz_${name} -runs=0 ${dict} ${seeds})
  add_test(NAME fuzz.${name}.run
    COMMAND fuzz_${name} -max_total_time=${TAVREL_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${work}/crashes/ ${dict} ${work}/corpus ${seeds})
  set_tests_properties(fuzz.${name}.corpus fuzz.${name}.run PROPERTIES LABELS fuzz
    ENVIRONMENT "${TAVREL_SANITIZER_ENV}")
  set_tests_properties(fuzz.${name}.run PROPERTIES TIMEOUT 120)
endforeach()
