# The one-click run: its options, pure values.
pyrrox_test(diagnostic_one_click_test LABEL unit FOLDER diagnostic_one_click SOURCES
  services/diagnostics/one_click/run_options_test.cpp
  services/diagnostics/one_click/run_admission_test.cpp
  services/diagnostics/one_click/progress_test.cpp)
