# The report sections the runner builds from the whole input: the API and
# node sections over a fixed-table resolver (no real name lookup) and loopback
# HTTPS servers, the traffic-target DNS and connectivity sections over
# fixtures.
pyrrox_test(diagnostic_sections_test LABEL integration FOLDER diagnostic_sections SOURCES
  services/diagnostics/sections/api_section_test.cpp
  services/diagnostics/sections/node_section_test.cpp
  services/diagnostics/sections/traffic_target_dns_section_test.cpp
  services/diagnostics/sections/connectivity_section_test.cpp)

# The connectivity section and the runner's places 4, 5, 15 and 20 over a real
# proxy connection: the GUI stand-in, the built host, the stand-in kernel and
# v2ray on the kernel's fixed ports, the runner probe asking a loopback
# endpoint.
pyrrox_test(diagnostic_sections_connection_test LABEL integration FOLDER diagnostic_sections RESOURCE_LOCK kernel_ports
  SOURCES services/diagnostics/sections/sections_connection_test.cpp
  LIBS residue_support)
add_dependencies(diagnostic_sections_connection_test gui_standin sing-box-kernel resource_binaries pyrrox-sim
  diagnostic_runner_probe)

# The traffic-target DNS section over the live capture report of a stand-in
# kernel run; in a network namespace of its own, since the kernel binds the
# free ports the test picked for it only after it starts.
pyrrox_test(diagnostic_sections_kernel_test LABEL integration FOLDER diagnostic_sections RESOURCE_LOCK free_ports
  SOURCES services/diagnostics/sections/traffic_target_dns_kernel_test.cpp)
add_dependencies(diagnostic_sections_kernel_test sing-box-kernel)

# The report sections over a run's after-connect evidence, each varied from
# one clean run's input.
pyrrox_test(diagnostic_evidence_sections_test LABEL unit FOLDER diagnostic_sections SOURCES
  services/diagnostics/sections/network_topology_section_test.cpp
  services/diagnostics/sections/dns_path_section_test.cpp
  services/diagnostics/sections/runtime_takeover_section_test.cpp
  services/diagnostics/sections/runtime_attempt_trace_section_test.cpp
  services/diagnostics/sections/node_connect_dns_section_test.cpp
  services/diagnostics/sections/tcp_only_evidence_section_test.cpp
  services/diagnostics/sections/launch_audit_rules_sections_test.cpp
  services/diagnostics/sections/media_ab_section_test.cpp
  services/diagnostics/sections/throughput_comparison_section_test.cpp
  services/diagnostics/sections/traffic_section_test.cpp)

# The network topology section over the native collector's snapshot of a
# simulated machine with two physical adapters.
pyrrox_test(diagnostic_sections_collector_test LABEL integration FOLDER diagnostic_sections SOURCES
  services/diagnostics/sections/topology_collector_test.cpp)
add_dependencies(diagnostic_sections_collector_test pyrrox-sim)

# The traffic counters section over the real sampler's samples of a stand-in
# kernel's totals, its control API on the kernel's fixed port.
pyrrox_test(diagnostic_sections_traffic_kernel_test LABEL integration FOLDER diagnostic_sections
  RESOURCE_LOCK kernel_ports SOURCES services/diagnostics/sections/traffic_kernel_section_test.cpp)
add_dependencies(diagnostic_sections_traffic_kernel_test sing-box-kernel)
