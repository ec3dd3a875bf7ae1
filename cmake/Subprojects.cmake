# Pieces of the build that sit beside the main list: every file in cmake/parts/ adds its own
# targets, in the order of their names.
file(GLOB TAVREL_BUILD_PARTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/parts/*.cmake)
list(SORT TAVREL_BUILD_PARTS)
foreach(part IN LISTS TAVREL_BUILD_PARTS)
  include(${part})
endforeach()
