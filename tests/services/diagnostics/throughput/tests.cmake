# The throughput probe's computations: sample windows and their statistics,
# the read loop's accumulator on instants the tests give, the figures, the
# local node-quality baseline over a store on the temporary machine, and the
# probes' shared evidence.
pyrrox_test(diagnostic_throughput_test LABEL unit FOLDER diagnostic_throughput SOURCES
  services/diagnostics/throughput/window_records_test.cpp
  services/diagnostics/throughput/sample_accumulator_test.cpp
  services/diagnostics/throughput/quality_baseline_test.cpp
  services/diagnostics/throughput/probe_evidence_test.cpp)

# The throughput probe through a scripted CONNECT proxy on the kernel's HTTP
# port to the loopback speed-test fake.
pyrrox_test(diagnostic_throughput_probe_test LABEL integration FOLDER diagnostic_throughput RESOURCE_LOCK kernel_ports
  SOURCES services/diagnostics/throughput/throughput_probe_test.cpp)

# The bounded probe through the local proxy and the entry-path A/B probe over it.
pyrrox_test(diagnostic_throughput_entry_test LABEL integration FOLDER diagnostic_throughput RESOURCE_LOCK kernel_ports
  SOURCES services/diagnostics/throughput/local_proxy_probe_test.cpp
  services/diagnostics/throughput/entry_path_probe_test.cpp)

# Both probes through the built stand-in kernel on 22108/22109 and Debian's
# v2ray as the VLESS node.
pyrrox_test(diagnostic_throughput_kernel_test LABEL integration FOLDER diagnostic_throughput RESOURCE_LOCK kernel_ports
  SOURCES services/diagnostics/throughput/through_kernel_test.cpp)
add_dependencies(diagnostic_throughput_kernel_test sing-box-kernel)

# For a reviewer: both probes and the baseline from the command line.
add_executable(diagnostic_throughput_probe helpers/diagnostic_throughput_probe.cpp)
target_link_libraries(diagnostic_throughput_probe PRIVATE diagnostic_throughput)
