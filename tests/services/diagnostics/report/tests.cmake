# The report's text forms and its self check: pure values.
pyrrox_test(diagnostic_report_test LABEL unit FOLDER diagnostic_report SOURCES
  services/diagnostics/report/report_text_test.cpp
  services/diagnostics/report/self_check_test.cpp)
