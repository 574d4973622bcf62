# The snapshot probes the kernel's fixed ports; so does the program-routing
# status's test of a TUN session's snapshot.
pyrrox_test(runtime_snapshot_test LABEL integration FOLDER runtime_snapshot RESOURCE_LOCK kernel_ports SOURCES
  services/diagnostics/runtime_snapshot/runtime_snapshot_test.cpp
  services/diagnostics/runtime_snapshot/hot_status_test.cpp)

# The DNS debug snapshot reads only the state files of a simulated machine.
pyrrox_test(dns_debug_snapshot_test LABEL unit FOLDER runtime_snapshot SOURCES
  services/diagnostics/runtime_snapshot/dns_debug_snapshot_test.cpp)
