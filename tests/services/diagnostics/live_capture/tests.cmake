# The live capture's rows, their store and the classifiers of both sources: pure.
pyrrox_test(diagnostic_live_capture_test LABEL unit FOLDER diagnostic_live_capture SOURCES
  services/diagnostics/live_capture/observation_store_test.cpp
  services/diagnostics/live_capture/row_classifiers_test.cpp
  services/diagnostics/live_capture/evidence_summary_test.cpp)
