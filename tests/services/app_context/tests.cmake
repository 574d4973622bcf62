# The application context: the window, the page's policy and its build
# settings' configure-time checks, the built-in command permissions and their
# decision hook on the recording shell.
pyrrox_test(app_context_test LABEL unit FOLDER app_context SOURCES
  services/app_context/app_context_test.cpp
  services/app_context/command_permissions_test.cpp
  services/app_context/build_settings_test.cpp
  services/app_context/builtin_decision_test.cpp
  LIBS shell_support)
