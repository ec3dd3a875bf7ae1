# The window program: the whole program over GTK 3 and WebKitGTK on X11, and the probe the
# window tests drive its window operations with. Built whenever WebKitGTK is there, which
# scripts/deps.sh makes sure of (sanitizer builds turn TAVREL_WINDOW off).
if(WEBKIT_FOUND AND TAVREL_WINDOW)
  file(GLOB TAVREL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  # On a Wayland compositor that offers it, the window is an overlay surface of its own.
  pkg_check_modules(LAYER_SHELL REQUIRED IMPORTED_TARGET gtk-layer-shell-0 wayland-client)
  add_library(tavrel_gtk OBJECT ${TAVREL_GTK_SOURCES})
  # Xlib for what GDK does not offer (the X background, the keyboard's owner).
  target_link_libraries(tavrel_gtk PUBLIC tavrel_core PkgConfig::WEBKIT PkgConfig::X11 PkgConfig::LAYER_SHELL)

  add_executable(tavrel ${CMAKE_SOURCE_DIR}/src/app/main.cpp)
  target_link_libraries(tavrel PRIVATE tavrel_gtk)

  add_executable(tavrel-window-probe ${CMAKE_SOURCE_DIR}/e2e/window_probe.cpp ${CMAKE_SOURCE_DIR}/e2e/x11_close.cpp)
  target_link_libraries(tavrel-window-probe PRIVATE tavrel_gtk PkgConfig::X11)

  # Reads the screen every few milliseconds while the island moves, for the window tests of
  # its animations.
  pkg_check_modules(XDAMAGE REQUIRED IMPORTED_TARGET xdamage)
  add_executable(tavrel-edge-watch ${CMAKE_SOURCE_DIR}/e2e/edge_watch.cpp)
  target_link_libraries(tavrel-edge-watch PRIVATE PkgConfig::X11 PkgConfig::XDAMAGE)
endif()

# The session-bus peers below are Linux desktop programs, for the window tests alone. They are
# stand-ins, built without optimisation as the tests are.
if(WIN32 OR NOT TAVREL_WINDOW)
  return()
endif()

# A media player on the session bus, for the window test of now-playing media.
add_executable(tavrel-fake-player ${CMAKE_SOURCE_DIR}/e2e/fake_player.cpp ${CMAKE_SOURCE_DIR}/tests/support/fake_mpris_player.cpp)
target_include_directories(tavrel-fake-player PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tavrel-fake-player PRIVATE PkgConfig::GIO)
target_compile_options(tavrel-fake-player PRIVATE -O0)

# A desktop's notification server on the session bus, for the window test of mirrored notices.
add_executable(tavrel-fake-notifications ${CMAKE_SOURCE_DIR}/e2e/fake_notifications.cpp ${CMAKE_SOURCE_DIR}/tests/support/fake_notification_server.cpp)
target_include_directories(tavrel-fake-notifications PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tavrel-fake-notifications PRIVATE PkgConfig::GIO Threads::Threads)
target_compile_options(tavrel-fake-notifications PRIVATE -O0)
