# The report of a one-click run: the in-process road through the runner and
# the fallback report with its evidence, on temporary simulated machines.
pyrrox_test(diagnostic_report_build_test LABEL integration FOLDER diagnostic_assembly SOURCES
  services/diagnostics/assembly/in_process_build_test.cpp
  services/diagnostics/assembly/fallback_report_test.cpp
  services/diagnostics/assembly/fallback_evidence_test.cpp)
add_dependencies(diagnostic_report_build_test pyrrox-sim)

# The diagnostic run's observations on the fake clock and scripted sources:
# its budget, the takeover wait, the own-TUN rules and the snapshot selectors.
pyrrox_test(diagnostic_assembly_test LABEL unit FOLDER diagnostic_assembly SOURCES
  services/diagnostics/assembly/diagnostic_budget_test.cpp
  services/diagnostics/assembly/takeover_wait_test.cpp
  services/diagnostics/assembly/snapshot_selectors_test.cpp)

# The public egress probe against the loopback echo services.
pyrrox_test(diagnostic_egress_probe_test LABEL integration FOLDER diagnostic_assembly SOURCES
  services/diagnostics/assembly/public_egress_probe_test.cpp)

# Through the stand-in kernel's HTTP inbound on the kernel's fixed port (hence
# the lock) and Debian's v2ray as the VLESS node.
pyrrox_test(diagnostic_egress_kernel_test LABEL integration FOLDER diagnostic_assembly RESOURCE_LOCK kernel_ports SOURCES
  services/diagnostics/assembly/egress_through_kernel_test.cpp)
add_dependencies(diagnostic_egress_kernel_test sing-box-kernel)

# The takeover wait on a simulated machine whose stand-in kernel brings its TUN up.
pyrrox_test(diagnostic_takeover_machine_test LABEL integration FOLDER diagnostic_assembly SOURCES
  services/diagnostics/assembly/takeover_machine_test.cpp)
add_dependencies(diagnostic_takeover_machine_test sing-box-kernel pyrrox-sim)

# The system snapshot of a simulated machine: its cases on the kernel's ports
# 22108 to 22110 hold the lock.
pyrrox_test(diagnostic_system_snapshot_test LABEL integration FOLDER diagnostic_assembly RESOURCE_LOCK kernel_ports SOURCES
  services/diagnostics/assembly/system_snapshot_test.cpp)
add_dependencies(diagnostic_system_snapshot_test sing-box-kernel pyrrox-sim)

# For a reviewer: the system snapshot, an egress probe and the takeover wait
# from the command line.
add_executable(diagnostic_assembly_probe helpers/diagnostic_assembly_probe.cpp)
target_link_libraries(diagnostic_assembly_probe PRIVATE diagnostic_assembly)
