# The report sections of checks, each varied from one clean run's input.
pyrrox_test(diagnostic_checks_test LABEL unit FOLDER diagnostic_checks SOURCES
  services/diagnostics/checks/takeover_section_test.cpp
  services/diagnostics/checks/tun_checks_test.cpp
  services/diagnostics/checks/virtual_adapter_test.cpp
  services/diagnostics/checks/route_checks_test.cpp
  services/diagnostics/checks/local_network_test.cpp)
