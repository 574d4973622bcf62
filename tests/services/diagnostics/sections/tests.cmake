# The report sections over a run's after-connect evidence, each varied from
# one clean run's input.
pyrrox_test(diagnostic_sections_test LABEL unit FOLDER diagnostic_sections SOURCES
  services/diagnostics/sections/network_topology_section_test.cpp
  services/diagnostics/sections/dns_path_section_test.cpp
  services/diagnostics/sections/node_connect_dns_section_test.cpp)

# The network topology section over the native collector's snapshot of a
# simulated machine with two physical adapters.
pyrrox_test(diagnostic_sections_collector_test LABEL integration FOLDER diagnostic_sections SOURCES
  services/diagnostics/sections/topology_collector_test.cpp)
add_dependencies(diagnostic_sections_collector_test pyrrox-sim)
