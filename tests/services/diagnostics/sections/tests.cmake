# The report sections the runner builds from the whole input: the API and
# node sections over a fixed-table resolver (no real name lookup) and loopback
# HTTPS servers, the traffic-target DNS and connectivity sections over
# fixtures.
pyrrox_test(diagnostic_sections_test LABEL integration FOLDER diagnostic_sections SOURCES
  services/diagnostics/sections/api_section_test.cpp
  services/diagnostics/sections/node_section_test.cpp
  services/diagnostics/sections/traffic_target_dns_section_test.cpp
  services/diagnostics/sections/connectivity_section_test.cpp)
