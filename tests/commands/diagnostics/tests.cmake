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

# The run against the runtime host, the stand-in kernel and v2ray: connected
# for its length from Off (TUN, or the local proxy), given back, left nothing.
pyrrox_test(full_diagnostics_connect_test LABEL integration FOLDER diagnostics_commands RESOURCE_LOCK kernel_ports
  SOURCES commands/diagnostics/full_diagnostics_connect_test.cpp
  LIBS residue_support)
add_dependencies(full_diagnostics_connect_test runtime_commands_probe sing-box-kernel resource_binaries port_holder)

# The manual-session commands on a temporary machine: the state's form, the
# event checks and their caps, the queue and the busy recorder, the report
# opening.
pyrrox_test(manual_diagnostics_commands_test LABEL unit FOLDER diagnostics_commands SOURCES
  commands/diagnostics/manual_diagnostics_commands_test.cpp
  LIBS shell_support)

# The operation gate in every order: each pair of a full run, a self test, a
# manual start, a cache clear and a connect toggle, one held while the other
# is asked for, through each command's own admission on a temporary machine.
pyrrox_test(operation_gate_pairs_test LABEL integration FOLDER diagnostics_commands SOURCES
  commands/diagnostics/operation_gate_pairs_test.cpp
  LIBS shell_support)
