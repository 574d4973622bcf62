# The one-click run: its options, admission, progress and target check as
# values; the records of its recovery and the collectors of its runner input;
# the preflight and handoff reports, the temporary connection and its
# revocation on temporary simulated machines; the waits on a scripted loader;
# the snapshot phases over collector doubles; the whole run on fake time with
# doubles for every neighbour; and the takeover wait of the after-connect
# phase against the stand-in kernel's TUN adapter.
pyrrox_test(diagnostic_one_click_test LABEL integration FOLDER diagnostic_one_click SOURCES
  services/diagnostics/one_click/run_options_test.cpp
  services/diagnostics/one_click/run_admission_test.cpp
  services/diagnostics/one_click/resumed_recording_admission_test.cpp
  services/diagnostics/one_click/progress_test.cpp
  services/diagnostics/one_click/target_check_test.cpp
  services/diagnostics/one_click/preflight_report_test.cpp
  services/diagnostics/one_click/handoff_test.cpp
  services/diagnostics/one_click/full_run_test.cpp
  services/diagnostics/one_click/temporary_connection_test.cpp
  services/diagnostics/one_click/state_waits_test.cpp
  services/diagnostics/one_click/intent_revocation_test.cpp
  services/diagnostics/one_click/snapshot_skips_test.cpp
  services/diagnostics/one_click/snapshot_phases_test.cpp
  services/diagnostics/one_click/after_connect_snapshots_test.cpp
  services/diagnostics/one_click/connected_run_test.cpp
  services/diagnostics/one_click/diagnostic_timeline_test.cpp
  services/diagnostics/one_click/selection_invariant_test.cpp
  services/diagnostics/one_click/probe_step_test.cpp
  services/diagnostics/one_click/restoration_recovery_test.cpp
  services/diagnostics/one_click/runner_input_document_test.cpp)
pyrrox_test(diagnostic_one_click_machine_test LABEL integration FOLDER diagnostic_one_click SOURCES
  services/diagnostics/one_click/after_connect_machine_test.cpp)
add_dependencies(diagnostic_one_click_machine_test sing-box-kernel pyrrox-sim)
