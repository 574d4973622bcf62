# The self test's preflight flags and runtime signature on simulated machines;
# its cases on the kernel's fixed ports hold the lock.
pyrrox_test(proxy_self_test_state_test LABEL integration FOLDER proxy_self_test RESOURCE_LOCK kernel_ports SOURCES
  services/diagnostics/self_test/system_state_test.cpp)

# The loopback ports, the temporary configuration, the self test's files, the
# reachability summary and the control API snapshot against loopback stand-ins.
pyrrox_test(proxy_self_test_config_test LABEL integration FOLDER proxy_self_test SOURCES
  services/diagnostics/self_test/loopback_ports_test.cpp
  services/diagnostics/self_test/temporary_config_test.cpp
  services/diagnostics/self_test/probes_test.cpp
  services/diagnostics/self_test/measurement_test.cpp
  LIBS PkgConfig::HTTPLIB)

# The temporary kernel: the stand-in kernel from a test installation, its
# readiness, an early exit, a refused digest and the stop; free loopback ports
# picked for a kernel that binds them later.
pyrrox_test(proxy_self_test_kernel_test LABEL integration FOLDER proxy_self_test RESOURCE_LOCK free_ports SOURCES
  services/diagnostics/self_test/temporary_kernel_test.cpp)
add_dependencies(proxy_self_test_kernel_test sing-box-kernel)

# The whole self test on simulated machines: its preflight needs the kernel's
# fixed ports free, hence the lock.
pyrrox_test(proxy_self_test_flow_test LABEL integration FOLDER proxy_self_test RESOURCE_LOCK kernel_ports SOURCES
  services/diagnostics/self_test/self_test_flow_test.cpp)
add_dependencies(proxy_self_test_flow_test sing-box-kernel)
