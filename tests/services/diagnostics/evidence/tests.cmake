# The evidence readings over the model's readers: pure values.
pyrrox_test(diagnostic_evidence_test LABEL unit FOLDER diagnostic_evidence SOURCES
  services/diagnostics/evidence/time_window_test.cpp)
