# The window commands through the dispatcher on the recording shell.
pyrrox_test(window_commands_test LABEL unit FOLDER window SOURCES
  commands/window/window_commands_test.cpp
  LIBS shell_support)
# The same commands in the real shell under an X display, one window test at a time.
pyrrox_test(window_real_test LABEL integration FOLDER window GUI SOURCES
  commands/window/window_real_test.cpp
  LIBS shell_support)
add_dependencies(window_real_test pyrrox x_window_tool)
