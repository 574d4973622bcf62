# The throughput verdicts: measurements, reference, probe-window lines and
# correlation, and the primary diagnosis, over small probe JSON and kernel
# log lines in sing-box's and Xray's forms.
pyrrox_test(diagnostic_verdicts_test LABEL unit FOLDER diagnostic_verdicts SOURCES
  services/diagnostics/verdicts/measurements_test.cpp
  services/diagnostics/verdicts/reference_test.cpp
  services/diagnostics/verdicts/probe_window_lines_test.cpp
  services/diagnostics/verdicts/correlation_test.cpp
  services/diagnostics/verdicts/diagnosis_test.cpp)
