# cmake -DNPM=... -DUI=... -DSOURCES=FILE -DDIST=... -DSTAMP=... -P page_build.cmake
# Builds the page into dist/ unless a build since its sources last changed did: every build
# folder (the normal one, the sanitizer ones, the Windows one) embeds the same dist/, and the
# page's type check and bundling took a minute of processor time each. The stamp lives in the
# page's node_modules, so a fresh install of its tools builds the page again.
file(STRINGS ${SOURCES} sources)
set(stale TRUE)
if(EXISTS ${STAMP} AND EXISTS ${DIST}/index.html)
  set(stale FALSE)
  foreach(source IN LISTS sources)
    # IS_NEWER_THAN is also true for equal times: a source saved in the stamp's second counts.
    if(EXISTS ${source} AND ${source} IS_NEWER_THAN ${STAMP})
      set(stale TRUE)
      break()
    endif()
  endforeach()
endif()
if(NOT stale)
  return()
endif()
execute_process(COMMAND ${NPM} run build --silent WORKING_DIRECTORY ${UI} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${STAMP})
  message(FATAL_ERROR "the page build failed (${status})")
endif()
file(TOUCH ${STAMP})
