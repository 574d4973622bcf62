# The evidence readings over the model's readers and the value normaliser: pure values.
pyrrox_test(diagnostic_evidence_test LABEL unit FOLDER diagnostic_evidence SOURCES
  services/diagnostics/evidence/time_window_test.cpp
  services/diagnostics/evidence/row_normalizers_test.cpp
  services/diagnostics/evidence/route_evidence_test.cpp
  services/diagnostics/evidence/tun_alias_observation_test.cpp)
