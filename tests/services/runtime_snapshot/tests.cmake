# The snapshot probes the kernel's fixed ports.
pyrrox_test(runtime_snapshot_test LABEL integration FOLDER runtime_snapshot RESOURCE_LOCK kernel_ports SOURCES
  services/runtime_snapshot/runtime_snapshot_test.cpp)
