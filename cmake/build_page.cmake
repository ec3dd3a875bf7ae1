# Builds the page into dist/ unless dist/ is already newer than every page source: every build
# folder (the plain, sanitizer and Windows builds) embeds the same dist/, so the first build to
# run makes it and the others reuse it.
#
#   cmake -DNPM=... -DUI_DIR=... -DDIST_DIR=... -P build_page.cmake

# The stamp lies beside dist/ (the build empties dist/, and all of dist/ is embedded) and carries
# the time the build started, so a source saved while it ran is built the next time.
set(stamp ${DIST_DIR}.stamp)
file(GLOB_RECURSE sources ${UI_DIR}/src/* ${UI_DIR}/public/*)
file(GLOB files ${UI_DIR}/*.html ${UI_DIR}/*.json ${UI_DIR}/*.ts ${UI_DIR}/*.js)
set(fresh FALSE)
if(EXISTS ${stamp} AND EXISTS ${DIST_DIR}/index.html)
  set(fresh TRUE)
  foreach(source IN LISTS sources files)
    # Equal times count as newer.
    if(${source} IS_NEWER_THAN ${stamp})
      set(fresh FALSE)
      break()
    endif()
  endforeach()
endif()
if(fresh)
  return()
endif()
file(REMOVE ${stamp})
file(TOUCH ${stamp}.part)
execute_process(COMMAND ${NPM} run build --silent WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${stamp}.part)
  message(FATAL_ERROR "the page build failed (${status})")
endif()
file(RENAME ${stamp}.part ${stamp})
