# The program-routing page's dialogs and icons through the dispatcher on the
# recording shell, each on a temporary machine with scripted answers and icons.
pyrrox_test(program_routing_commands_test LABEL unit FOLDER program_routing_commands SOURCES
  commands/program_routing/program_dialogs_test.cpp
  commands/program_routing/program_icon_test.cpp
  LIBS shell_support)
# The same windows in the real shell under an X display, answered from the keyboard.
pyrrox_test(program_routing_dialogs_real_test LABEL integration FOLDER program_routing_commands GUI
  SOURCES
  commands/program_routing/program_dialogs_real_test.cpp
  LIBS shell_support)
add_dependencies(program_routing_dialogs_real_test pyrrox x_window_tool)
# Path inspection on a temporary machine's drive C, and the candidate lists
# over scripted process tables and over a chain of real processes.
pyrrox_test(program_routing_listing_test LABEL unit FOLDER program_routing_commands SOURCES
  commands/program_routing/program_path_inspection_test.cpp
  commands/program_routing/program_candidates_test.cpp
  commands/program_routing/running_programs_test.cpp
  LIBS shell_support)
# The live-connections list: its conversion, order and wire form, and the
# read's checks over scripted operations against a scripted control API.
pyrrox_test(program_routing_connections_test LABEL integration FOLDER program_routing_commands SOURCES
  commands/program_routing/program_connections_test.cpp)
add_executable(process_chain helpers/process_chain.cpp)
add_dependencies(program_routing_listing_test process_chain)
# The live connections of the stand-in kernel of a TUN launch (in a probe with
# the machine's elevated environment and the kernel's flow channel), v2ray as
# the VLESS node.
add_executable(program_connections_probe commands/program_routing/program_connections_probe.cpp)
target_link_libraries(program_connections_probe PRIVATE test_support commands all_services GTest::gtest)
pyrrox_test(program_routing_connections_kernel_test LABEL integration FOLDER program_routing_commands
  RESOURCE_LOCK kernel_ports SOURCES commands/program_routing/program_connections_kernel_test.cpp)
add_dependencies(program_routing_connections_kernel_test program_connections_probe sing-box-kernel resource_binaries)
# The save request's readers (both forms, the exact failures) and the
# dispatcher's wording around them.
pyrrox_test(program_routing_arguments_test LABEL unit FOLDER program_routing_commands SOURCES
  commands/program_routing/program_routing_arguments_test.cpp)
# Saves, queries and freezes on a temporary machine, and the three commands
# through the dispatcher.
pyrrox_test(program_routing_save_test LABEL unit FOLDER program_routing_commands SOURCES
  commands/program_routing/program_routing_save_test.cpp
  LIBS shell_support)
# The hand-over of a save to a running connection, on a staged intent and the
# journal a TUN launch's rule source writes.
pyrrox_test(program_routing_hand_over_test LABEL unit FOLDER program_routing_commands SOURCES
  commands/program_routing/program_routing_hand_over_test.cpp)
# The program-routing state view (its derivation table and exact text), the
# switch on and off and the retry on a staged TUN intent and a launch's
# journal, and the three commands through the dispatcher.
pyrrox_test(program_routing_state_test LABEL unit FOLDER program_routing_commands SOURCES
  commands/program_routing/program_routing_state_test.cpp
  commands/program_routing/program_routing_mode_test.cpp
  commands/program_routing/program_routing_retry_test.cpp
  LIBS shell_support)
