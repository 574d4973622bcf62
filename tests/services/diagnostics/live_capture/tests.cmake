# The live capture's rows, their store, the classifiers of both sources and the
# summary, pure; the ownership read on temporary simulated machines.
pyrrox_test(diagnostic_live_capture_test LABEL unit FOLDER diagnostic_live_capture SOURCES
  services/diagnostics/live_capture/observation_store_test.cpp
  services/diagnostics/live_capture/row_classifiers_test.cpp
  services/diagnostics/live_capture/evidence_summary_test.cpp
  services/diagnostics/live_capture/capture_ownership_test.cpp)
