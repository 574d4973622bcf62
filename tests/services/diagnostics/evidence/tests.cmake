# The evidence readings over the model's readers and the value normaliser: pure values.
pyrrox_test(diagnostic_evidence_test LABEL unit FOLDER diagnostic_evidence SOURCES
  services/diagnostics/evidence/time_window_test.cpp
  services/diagnostics/evidence/row_normalizers_test.cpp
  services/diagnostics/evidence/route_evidence_test.cpp
  services/diagnostics/evidence/tun_alias_observation_test.cpp
  services/diagnostics/evidence/node_rows_test.cpp
  services/diagnostics/evidence/value_normalizer_test.cpp)
# The machine's own native snapshot normalised, on a temporary simulated machine.
pyrrox_test(diagnostic_evidence_snapshot_test LABEL integration FOLDER diagnostic_evidence SOURCES
  services/diagnostics/evidence/native_snapshot_normalization_test.cpp)
