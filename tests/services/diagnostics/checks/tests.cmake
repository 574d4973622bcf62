# The report sections of checks, each varied from one clean run's input.
pyrrox_test(diagnostic_checks_test LABEL unit FOLDER diagnostic_checks SOURCES
  services/diagnostics/checks/takeover_section_test.cpp
  services/diagnostics/checks/tun_checks_test.cpp
  services/diagnostics/checks/virtual_adapter_test.cpp
  services/diagnostics/checks/route_checks_test.cpp
  services/diagnostics/checks/local_network_test.cpp
  services/diagnostics/checks/public_ip_section_test.cpp
  services/diagnostics/checks/recovery_section_test.cpp
  services/diagnostics/checks/rule_verification_test.cpp
  services/diagnostics/checks/restoration_checks_test.cpp
  services/diagnostics/checks/attempt_correlation_test.cpp
  services/diagnostics/checks/listener_health_test.cpp
  services/diagnostics/checks/media_performance_test.cpp)

# The takeover, public IP and recovery sections, the attempt correlation and
# the listener-health summary over real TUN and proxy connections: the GUI stand-in, the built host, the stand-in kernel and v2ray
# on the kernel's fixed ports; the stand-in kernel killed with its TUN up.
pyrrox_test(diagnostic_checks_connection_test LABEL integration FOLDER diagnostic_checks RESOURCE_LOCK kernel_ports
  SOURCES services/diagnostics/checks/takeover_connection_test.cpp
  services/diagnostics/checks/recovery_connection_test.cpp
  services/diagnostics/checks/attempt_trace_connection_test.cpp
  LIBS residue_support)
add_dependencies(diagnostic_checks_connection_test gui_standin sing-box-kernel resource_binaries pyrrox-sim
  diagnostic_runner_probe)

