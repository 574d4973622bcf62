# The runtime identity readback reads the owners of the kernel's fixed HTTP
# port, and the stand-in kernel listens on the fixed ports: hence the lock.
pyrrox_test(runtime_probe_test LABEL unit FOLDER runtime_probe RESOURCE_LOCK kernel_ports SOURCES
  services/runtime/runtime_probe/probe_comparison_test.cpp
  services/runtime/runtime_probe/identity_readback_test.cpp)
pyrrox_test(runtime_probe_kernel_test LABEL integration FOLDER runtime_probe RESOURCE_LOCK kernel_ports SOURCES
  services/runtime/runtime_probe/stand_in_kernel_test.cpp)
add_dependencies(runtime_probe_kernel_test sing-box-kernel)
