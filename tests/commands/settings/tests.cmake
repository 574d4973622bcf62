# The settings area's read and network-check commands through the dispatcher
# on the recording shell, each on a temporary machine with loopback peers.
pyrrox_test(settings_network_commands_test LABEL integration FOLDER settings_commands SOURCES
  commands/settings/snapshot_commands_test.cpp
  commands/settings/network_check_commands_test.cpp
  commands/settings/node_quality_commands_test.cpp
  LIBS shell_support)
# The node list and the settings commits: the bodies on a temporary machine
# and the commands through the dispatcher on the recording shell.
pyrrox_test(settings_commands_test LABEL unit FOLDER settings_commands SOURCES
  commands/settings/apply_nodes_test.cpp
  commands/settings/settings_commands_test.cpp
  LIBS shell_support)
