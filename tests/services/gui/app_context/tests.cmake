# The application context: the window, the page's policy and its build
# settings' configure-time checks, the built-in command permissions and their
# decision hook on the recording shell.
pyrrox_test(app_context_test LABEL unit FOLDER app_context SOURCES
  services/gui/app_context/app_context_test.cpp
  services/gui/app_context/command_permissions_test.cpp
  services/gui/app_context/build_settings_test.cpp
  services/gui/app_context/builtin_decision_test.cpp
  LIBS shell_support)
# The same decision in the real shell: the shell probe with --app-context under
# an X display, one window test at a time.
pyrrox_test(app_context_window_test LABEL integration FOLDER app_context GUI SOURCES
  services/gui/app_context/app_context_window_test.cpp
  LIBS shell_support)
add_dependencies(app_context_window_test shell_probe screen_capture)
