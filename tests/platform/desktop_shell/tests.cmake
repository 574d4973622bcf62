# The desktop shell: its toolkit-free core on the recording double, and the real
# windows of the GTK shell under an X display, driven by WebKitWebDriver (label
# gui; scripts/test starts Xvfb when DISPLAY is unset).
find_package(PNG REQUIRED)
find_package(X11 REQUIRED)
add_library(shell_support STATIC support/fake_desktop_shell.cpp support/webdriver_session.cpp
  support/shell_probe_session.cpp support/x_window.cpp)
target_link_libraries(shell_support PUBLIC test_support platform PNG::PNG)

# The shell alone with a page of its own, for WebDriver; with --app-context the
# shell as the client sets it up, over the packed asset fixture.
add_executable(shell_probe helpers/shell_probe.cpp)
target_link_libraries(shell_probe PRIVATE platform app_context embedded_assets embedded_assets_fixture cache_clear_worker)
target_compile_definitions(shell_probe PRIVATE PYRROX_DESKTOP_SHELL_MODULE="$<TARGET_FILE:platform_gtk>")
add_dependencies(shell_probe platform_gtk)
# A PNG of the whole X display, for when WebDriver gives no screenshot.
add_executable(screen_capture helpers/screen_capture.cpp)
target_link_libraries(screen_capture PRIVATE X11::X11 PNG::PNG)

pyrrox_test(desktop_shell_test LABEL unit FOLDER platform SOURCES
  platform/desktop_shell/shell_core_test.cpp
  platform/desktop_shell/navigation_policy_test.cpp
  platform/desktop_shell/window_limits_test.cpp
  platform/desktop_shell/test_switches_test.cpp
  platform/desktop_shell/dialog_buttons_test.cpp
  LIBS shell_support)
# One window test at a time on the shared display: focus and placement are the display's.
pyrrox_test(shell_window_test LABEL integration FOLDER platform GUI SOURCES
  platform/desktop_shell/shell_window_test.cpp
  LIBS shell_support)
add_dependencies(shell_window_test shell_probe screen_capture x_window_tool)
# The shell's start on a display that turns it away at first: an X server of
# the test's own (Xvfb), not the shared display.
pyrrox_test(shell_display_open_test LABEL integration FOLDER platform SOURCES
  platform/desktop_shell/display_open_test.cpp
  LIBS shell_support)
add_dependencies(shell_display_open_test shell_probe)
