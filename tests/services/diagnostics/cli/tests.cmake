# The diagnostic command line: selection and printing with doubles for its
# neighbours, and the built pyrrox in the mode on a temporary simulated machine.
pyrrox_test(diagnostic_cli_test LABEL integration FOLDER diagnostic_cli SOURCES
  services/diagnostics/cli/cli_selection_test.cpp
  services/diagnostics/cli/cli_state_dumps_test.cpp
  services/diagnostics/cli/cli_proxy_paths_test.cpp
  services/diagnostics/cli/cli_runtime_report_test.cpp
  services/diagnostics/cli/cli_cleanup_test.cpp
  services/diagnostics/cli/cli_process_test.cpp
  services/diagnostics/cli/cli_damaged_state_test.cpp)
add_dependencies(diagnostic_cli_test pyrrox)

# The command line beside a real proxy connection: the GUI stand-in, the built
# host, the stand-in kernel and v2ray on the kernel's fixed ports.
pyrrox_test(diagnostic_cli_connection_test LABEL integration FOLDER diagnostic_cli RESOURCE_LOCK kernel_ports
  SOURCES services/diagnostics/cli/cli_connection_test.cpp
  LIBS residue_support)
add_dependencies(diagnostic_cli_connection_test pyrrox gui_standin sing-box-kernel resource_binaries pyrrox-sim)

# The proxy commands of the product and the demo build with the client Off
# (nothing at the local proxy) and connected, beside the same peers.
pyrrox_test(diagnostic_cli_local_proxy_test LABEL integration FOLDER diagnostic_cli RESOURCE_LOCK kernel_ports
  SOURCES services/diagnostics/cli/cli_local_proxy_test.cpp
  LIBS residue_support)
add_dependencies(diagnostic_cli_local_proxy_test pyrrox gui_standin sing-box-kernel resource_binaries pyrrox-sim)
if(TARGET pyrrox-demo)
  pyrrox_test(diagnostic_cli_local_proxy_demo_test LABEL integration FOLDER diagnostic_cli RESOURCE_LOCK kernel_ports
    SOURCES services/diagnostics/cli/cli_local_proxy_demo_test.cpp
    LIBS residue_support)
  add_dependencies(diagnostic_cli_local_proxy_demo_test pyrrox-demo gui_standin sing-box-kernel resource_binaries pyrrox-sim)
endif()

# Another program on each of the kernel's ports (answering 502, silent, closing
# at once) against the built host's connect and the proxy commands.
add_executable(port_holder helpers/port_holder.cpp)
pyrrox_test(diagnostic_cli_foreign_listener_test LABEL integration FOLDER diagnostic_cli RESOURCE_LOCK kernel_ports
  SOURCES services/diagnostics/cli/cli_foreign_listener_test.cpp
  LIBS residue_support)
add_dependencies(diagnostic_cli_foreign_listener_test pyrrox gui_standin sing-box-kernel resource_binaries pyrrox-sim
  port_holder)
