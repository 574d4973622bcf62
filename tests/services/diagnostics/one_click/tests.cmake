# The one-click run: its options, admission, progress and target check as
# values; the preflight and handoff reports on temporary simulated machines.
pyrrox_test(diagnostic_one_click_test LABEL integration FOLDER diagnostic_one_click SOURCES
  services/diagnostics/one_click/run_options_test.cpp
  services/diagnostics/one_click/run_admission_test.cpp
  services/diagnostics/one_click/progress_test.cpp
  services/diagnostics/one_click/target_check_test.cpp
  services/diagnostics/one_click/preflight_report_test.cpp
  services/diagnostics/one_click/handoff_test.cpp
  services/diagnostics/one_click/full_run_test.cpp)
