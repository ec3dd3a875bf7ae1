# The application configuration and the embedded page: the page is built when its sources are
# newer than the last build, then a small generator packs dist/ (brotli) into a C++ table.

set(TAVREL_UPDATE_ENDPOINT "https://tavrel.halvo.app/latest.json" CACHE STRING "update manifest address")
set(TAVREL_SITE_URL "https://halvo.app/tavrel" CACHE STRING "the publisher's web site")
set(TAVREL_DISCORD_URL "https://discord.com/users/halvo" CACHE STRING "the publisher's Discord profile")
set(TAVREL_DISCORD_API_ORIGIN "https://discord.com" CACHE STRING "Discord's API (its OAuth2 token endpoint)")
set(TAVREL_STREAMKIT_ORIGIN "https://streamkit.discord.com" CACHE STRING "the StreamKit overlay's token endpoint")
set(TAVREL_DISCORD_CDN_ORIGIN "https://cdn.discordapp.com" CACHE STRING "Discord's image CDN (avatars)")
set(TAVREL_PUBLISHER "Halvo" CACHE STRING "the publisher's name")

set(TAVREL_GENERATED ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${TAVREL_GENERATED})
configure_file(${CMAKE_SOURCE_DIR}/config/build_settings.hpp.in ${TAVREL_GENERATED}/tavrel_build_settings.hpp @ONLY)

add_executable(tavrel_embed
  ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/assets.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/asset_pack.cpp)
target_include_directories(tavrel_embed PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tavrel_embed PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)
# A build step's tool: the sanitizer builds make it plain. Its sources are in the library too,
# instrumented there and tested by the tests.
if(TAVREL_SANITIZER_FLAGS)
  target_compile_options(tavrel_embed PRIVATE -fno-sanitize=all)
  target_link_options(tavrel_embed PRIVATE -fno-sanitize=all)
endif()

set(TAVREL_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
set(TAVREL_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
if(EXISTS ${TAVREL_UI_DIR}/package.json)
  find_program(TAVREL_NPM npm REQUIRED)
  file(GLOB_RECURSE TAVREL_PAGE_SOURCES CONFIGURE_DEPENDS
    ${TAVREL_UI_DIR}/src/* ${TAVREL_UI_DIR}/public/*)
  file(GLOB TAVREL_PAGE_FILES CONFIGURE_DEPENDS
    ${TAVREL_UI_DIR}/*.html ${TAVREL_UI_DIR}/*.json ${TAVREL_UI_DIR}/*.ts ${TAVREL_UI_DIR}/*.js)
  # dist/ is shared by every build folder: cmake/build_page.cmake builds it once for all.
  set(TAVREL_PAGE_STAMP ${CMAKE_BINARY_DIR}/page-build.stamp)
  add_custom_command(
    OUTPUT ${TAVREL_PAGE_STAMP}
    COMMAND ${CMAKE_COMMAND} -DNPM=${TAVREL_NPM} -DUI_DIR=${TAVREL_UI_DIR} -DDIST_DIR=${TAVREL_DIST_DIR}
            -P ${CMAKE_SOURCE_DIR}/cmake/build_page.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${TAVREL_PAGE_STAMP}
    WORKING_DIRECTORY ${TAVREL_UI_DIR}
    DEPENDS ${TAVREL_PAGE_SOURCES} ${TAVREL_PAGE_FILES} ${CMAKE_SOURCE_DIR}/cmake/build_page.cmake
    COMMENT "Building the page"
    VERBATIM)
  set(TAVREL_PAGE_DEPENDS ${TAVREL_PAGE_STAMP})
else()
  # No page project: embed whatever dist/ holds (possibly nothing).
  file(GLOB_RECURSE TAVREL_PAGE_DEPENDS CONFIGURE_DEPENDS ${TAVREL_DIST_DIR}/*)
endif()

add_custom_command(
  OUTPUT ${TAVREL_GENERATED}/embedded_assets.cpp
  COMMAND tavrel_embed assets ${TAVREL_DIST_DIR} ${TAVREL_GENERATED}/embedded_assets.cpp
  DEPENDS tavrel_embed ${TAVREL_PAGE_DEPENDS}
  COMMENT "Embedding the page"
  VERBATIM)
add_custom_command(
  OUTPUT ${TAVREL_GENERATED}/updater_pubkey.cpp
  COMMAND tavrel_embed base64 tavrel::config::updater_pubkey ${CMAKE_SOURCE_DIR}/config/updater.pub
          ${TAVREL_GENERATED}/updater_pubkey.cpp
  DEPENDS tavrel_embed ${CMAKE_SOURCE_DIR}/config/updater.pub
  VERBATIM)
add_custom_command(
  OUTPUT ${TAVREL_GENERATED}/window_icon.cpp
  COMMAND tavrel_embed bytes tavrel::config::window_icon_rgba ${CMAKE_SOURCE_DIR}/config/icons/icon-32x32.rgba
          ${TAVREL_GENERATED}/window_icon.cpp
  DEPENDS tavrel_embed ${CMAKE_SOURCE_DIR}/config/icons/icon-32x32.rgba
  VERBATIM)

# The icon the installer puts into the user's icon theme, at each size it is drawn.
set(TAVREL_THEME_ICON_SOURCES)
foreach(size_file IN ITEMS "32:32x32.png" "128:128x128.png" "256:128x128@2x.png")
  string(REPLACE ":" ";" size_file ${size_file})
  list(GET size_file 0 size)
  list(GET size_file 1 file)
  add_custom_command(
    OUTPUT ${TAVREL_GENERATED}/theme_icon_${size}.cpp
    COMMAND tavrel_embed bytes tavrel::config::theme_icon_${size}_png ${CMAKE_SOURCE_DIR}/config/icons/${file}
            ${TAVREL_GENERATED}/theme_icon_${size}.cpp
    DEPENDS tavrel_embed ${CMAKE_SOURCE_DIR}/config/icons/${file}
    VERBATIM)
  list(APPEND TAVREL_THEME_ICON_SOURCES ${TAVREL_GENERATED}/theme_icon_${size}.cpp)
endforeach()

target_sources(tavrel_core PRIVATE
  ${TAVREL_GENERATED}/embedded_assets.cpp
  ${TAVREL_GENERATED}/updater_pubkey.cpp
  ${TAVREL_GENERATED}/window_icon.cpp
  ${TAVREL_THEME_ICON_SOURCES})
