# The runtime commands: staging and committing intents, connect, disconnect
# and toggle through the dispatcher on the recording shell, node switch and
# selection, and the runtime state command, each on a temporary machine.
pyrrox_test(runtime_commands_test LABEL unit FOLDER runtime_commands SOURCES
  commands/runtime/intent_staging_test.cpp
  commands/runtime/connect_commands_test.cpp
  commands/runtime/node_commands_test.cpp
  LIBS shell_support)
# The runtime state command probes the kernel's fixed ports for its proxy health.
pyrrox_test(runtime_state_command_test LABEL unit FOLDER runtime_commands RESOURCE_LOCK kernel_ports SOURCES
  commands/runtime/runtime_state_command_test.cpp
  LIBS shell_support)

# End to end: the dispatcher in a program of its own (the host's parent), the
# built runtime host, the stand-in kernel and Debian's v2ray on loopback.
add_executable(runtime_commands_probe helpers/runtime_commands_probe.cpp)
target_link_libraries(runtime_commands_probe PRIVATE app shell_support)
set_target_properties(runtime_commands_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
pyrrox_test(runtime_commands_end_to_end_test LABEL integration FOLDER runtime_commands RESOURCE_LOCK kernel_ports
  SOURCES
  commands/runtime/runtime_commands_end_to_end_test.cpp
  LIBS residue_support)
add_dependencies(runtime_commands_end_to_end_test runtime_commands_probe sing-box-kernel resource_binaries)

# Residue clearing and network recovery through the dispatcher, the recovery
# action answered by the test.
pyrrox_test(recovery_commands_test LABEL unit FOLDER runtime_commands SOURCES
  commands/runtime/recovery_commands_test.cpp
  LIBS shell_support)
