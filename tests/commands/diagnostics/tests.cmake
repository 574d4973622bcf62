# The self-test command behind one seam for the self test: its options, the
# target, the prepared view, the time-out and the one-at-a-time gate.
pyrrox_test(proxy_self_test_command_test LABEL unit FOLDER diagnostics_commands SOURCES
  commands/diagnostics/proxy_self_test_command_test.cpp
  LIBS shell_support)

# The one-click run through the dispatcher in the probe program, on a
# temporary machine: the preflight report, the capture its guard finishes.
pyrrox_test(full_diagnostics_command_test LABEL integration FOLDER diagnostics_commands SOURCES
  commands/diagnostics/full_diagnostics_command_test.cpp)
add_dependencies(full_diagnostics_command_test runtime_commands_probe)
