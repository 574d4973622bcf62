# The diagnostic run's observations: its budget, on the fake clock.
pyrrox_test(diagnostic_assembly_test LABEL unit FOLDER diagnostic_assembly SOURCES
  services/diagnostics/assembly/diagnostic_budget_test.cpp)

# The public egress probe against the loopback echo services.
pyrrox_test(diagnostic_egress_probe_test LABEL integration FOLDER diagnostic_assembly SOURCES
  services/diagnostics/assembly/public_egress_probe_test.cpp)

# Through the stand-in kernel's HTTP inbound on the kernel's fixed port (hence
# the lock) and Debian's v2ray as the VLESS node.
pyrrox_test(diagnostic_egress_kernel_test LABEL integration FOLDER diagnostic_assembly RESOURCE_LOCK kernel_ports SOURCES
  services/diagnostics/assembly/egress_through_kernel_test.cpp)
add_dependencies(diagnostic_egress_kernel_test sing-box-kernel)
