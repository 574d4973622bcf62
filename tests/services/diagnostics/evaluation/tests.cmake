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
  services/diagnostics/evaluation/dns_probe_readers_test.cpp)

# The same evaluators over the native collector's snapshots of a machine on
# which the stand-in kernel brings its TUN up and is then killed.
pyrrox_test(diagnostic_evaluation_collector_test LABEL integration FOLDER diagnostic_evaluation SOURCES
  services/diagnostics/evaluation/collector_snapshot_test.cpp)
add_dependencies(diagnostic_evaluation_collector_test sing-box-kernel pyrrox-sim)

# For a reviewer: snapshot documents through the evaluators.
add_executable(diagnostic_evaluation_probe helpers/diagnostic_evaluation_probe.cpp)
target_link_libraries(diagnostic_evaluation_probe PRIVATE diagnostic_evaluation)
