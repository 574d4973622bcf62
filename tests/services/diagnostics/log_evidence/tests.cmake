# The kernel log line classifiers, destinations, timestamps and line records;
# the report's log sources, launch markers and per-launch scoping; the routing
# line analysis, the traffic-target DNS summary and the manual media summary.
pyrrox_test(diagnostic_log_evidence_test LABEL unit FOLDER diagnostic_log_evidence SOURCES
  services/diagnostics/log_evidence/primitives_test.cpp
  services/diagnostics/log_evidence/classifier_matrix_test.cpp
  services/diagnostics/log_evidence/socket_and_media_test.cpp
  services/diagnostics/log_evidence/targets_test.cpp
  services/diagnostics/log_evidence/timestamps_test.cpp
  services/diagnostics/log_evidence/kernel_log_line_test.cpp
  services/diagnostics/log_evidence/hostile_lines_test.cpp
  services/diagnostics/log_evidence/carrier_outcomes_test.cpp
  services/diagnostics/log_evidence/media_association_test.cpp
  services/diagnostics/log_evidence/media_evidence_test.cpp
  services/diagnostics/log_evidence/log_sources_test.cpp
  services/diagnostics/log_evidence/launch_markers_test.cpp
  services/diagnostics/log_evidence/launch_scoping_test.cpp
  services/diagnostics/log_evidence/media_evidence_json_test.cpp
  services/diagnostics/log_evidence/scan_line_tests_test.cpp
  services/diagnostics/log_evidence/log_file_scan_test.cpp
  services/diagnostics/log_evidence/live_capture_report_test.cpp
  services/diagnostics/log_evidence/routing_line_analysis_test.cpp
  services/diagnostics/log_evidence/traffic_target_dns_test.cpp
  services/diagnostics/log_evidence/media_summary_test.cpp)

# The lines the built stand-in kernel writes, read back from its log file; each
# test in a network namespace of its own, since the kernel binds the free ports
# the test picked for it only after it starts.
pyrrox_test(diagnostic_log_evidence_kernel_test LABEL integration FOLDER diagnostic_log_evidence RESOURCE_LOCK free_ports SOURCES
  services/diagnostics/log_evidence/stand_in_lines_test.cpp
  services/diagnostics/log_evidence/traffic_summaries_kernel_test.cpp)
add_dependencies(diagnostic_log_evidence_kernel_test sing-box-kernel)
