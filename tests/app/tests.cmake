# The GUI role: the command dispatcher and the shell's start on the recording
# shell.
pyrrox_test(app_shell_test LABEL unit FOLDER app SOURCES
  app/dispatcher_test.cpp
  app/app_shell_test.cpp
  LIBS shell_support)
