# The report model, the runner input and the tolerant readers: pure values.
pyrrox_test(diagnostic_model_test LABEL unit FOLDER diagnostic_model SOURCES
  services/diagnostics/model/report_model_test.cpp
  services/diagnostics/model/runner_input_test.cpp
  services/diagnostics/model/json_readers_test.cpp
  services/diagnostics/model/json_equal_test.cpp)
