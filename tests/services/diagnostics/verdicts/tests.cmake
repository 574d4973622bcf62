# The throughput verdicts: measurements, reference, probe-window lines and
# correlation, the log evidence, and the primary diagnosis, over small probe JSON and kernel
# log lines in sing-box's and Xray's forms.
pyrrox_test(diagnostic_verdicts_test LABEL unit FOLDER diagnostic_verdicts SOURCES
  services/diagnostics/verdicts/measurements_test.cpp
  services/diagnostics/verdicts/reference_test.cpp
  services/diagnostics/verdicts/probe_window_lines_test.cpp
  services/diagnostics/verdicts/correlation_test.cpp
  services/diagnostics/verdicts/captured_lines_test.cpp
  services/diagnostics/verdicts/evidence_test.cpp
  services/diagnostics/verdicts/diagnosis_test.cpp)

# The probe window over the lines the built stand-in kernel writes.
pyrrox_test(diagnostic_verdicts_kernel_test LABEL integration FOLDER diagnostic_verdicts RESOURCE_LOCK free_ports SOURCES
  services/diagnostics/verdicts/stand_in_probe_window_test.cpp)
add_dependencies(diagnostic_verdicts_kernel_test sing-box-kernel)
