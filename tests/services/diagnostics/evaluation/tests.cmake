# The snapshot evaluators: pure functions over snapshot, probe and runtime
# documents, each varied from one clean snapshot.
pyrrox_test(diagnostic_evaluation_test LABEL unit FOLDER diagnostic_evaluation SOURCES
  services/diagnostics/evaluation/tun_route_readers_test.cpp
  services/diagnostics/evaluation/adapter_route_readers_test.cpp
  services/diagnostics/evaluation/topology_readers_test.cpp
  services/diagnostics/evaluation/tun_strategy_readers_test.cpp
  services/diagnostics/evaluation/competition_summary_test.cpp
  services/diagnostics/evaluation/hostile_values_test.cpp
  services/diagnostics/evaluation/rule_extractors_test.cpp
  services/diagnostics/evaluation/rule_coverage_test.cpp
  services/diagnostics/evaluation/node_connect_plan_test.cpp
  services/diagnostics/evaluation/tun_loop_rules_test.cpp
  services/diagnostics/evaluation/tun_loop_audit_test.cpp
  services/diagnostics/evaluation/kernel_log_coverage_test.cpp
  services/diagnostics/evaluation/kernel_log_census_test.cpp
  services/diagnostics/evaluation/kernel_logs_section_test.cpp
  services/diagnostics/evaluation/dns_probe_readers_test.cpp)

# The same evaluators over the native collector's snapshots of a machine on
# which the stand-in kernel brings its TUN up and is then killed.
pyrrox_test(diagnostic_evaluation_collector_test LABEL integration FOLDER diagnostic_evaluation SOURCES
  services/diagnostics/evaluation/collector_snapshot_test.cpp)
add_dependencies(diagnostic_evaluation_collector_test sing-box-kernel pyrrox-sim)

# For a reviewer: snapshot documents through the evaluators.
add_executable(diagnostic_evaluation_probe helpers/diagnostic_evaluation_probe.cpp)
target_link_libraries(diagnostic_evaluation_probe PRIVATE diagnostic_evaluation)

# The kernel diagnostic logs section over the live capture report of a launch
# log the built stand-in kernel wrote, and the runner probe over that report;
# in a network namespace of its own, since the kernel binds the free ports the
# test picked for it only after it starts.
pyrrox_test(diagnostic_evaluation_kernel_test LABEL integration FOLDER diagnostic_evaluation RESOURCE_LOCK free_ports
  SOURCES services/diagnostics/evaluation/kernel_logs_kernel_test.cpp)
add_dependencies(diagnostic_evaluation_kernel_test sing-box-kernel diagnostic_runner_probe pyrrox-sim)
