# The self-test command behind one seam for the self test: its options, the
# target, the prepared view, the time-out and the one-at-a-time gate.
pyrrox_test(proxy_self_test_command_test LABEL unit FOLDER diagnostics_commands SOURCES
  commands/diagnostics/proxy_self_test_command_test.cpp
  LIBS shell_support)
