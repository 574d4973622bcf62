pyrrox_test(manual_diagnostics_test LABEL unit FOLDER manual_diagnostics SOURCES
  services/recording/manual_diagnostics/seam_test.cpp
  services/recording/manual_diagnostics/session_file_test.cpp
  services/recording/manual_diagnostics/session_lock_test.cpp
  services/recording/manual_diagnostics/event_recording_test.cpp
  services/recording/manual_diagnostics/event_writer_test.cpp
  services/recording/manual_diagnostics/report_files_test.cpp
  services/recording/manual_diagnostics/event_log_test.cpp
  services/recording/manual_diagnostics/text_report_test.cpp
  services/recording/manual_diagnostics/report_mirror_test.cpp
  services/recording/manual_diagnostics/runtime_status_event_test.cpp
  services/recording/manual_diagnostics/routing_segments_test.cpp
  services/recording/manual_diagnostics/session_merge_test.cpp
  services/recording/manual_diagnostics/bound_recording_test.cpp
  services/recording/manual_diagnostics/periodic_writer_test.cpp
  services/recording/manual_diagnostics/traffic_summary_test.cpp)
add_dependencies(manual_diagnostics_test lock_holder)
pyrrox_test(manual_session_probe_test LABEL integration FOLDER manual_diagnostics SOURCES
  services/recording/manual_diagnostics/session_probe_test.cpp)
add_dependencies(manual_session_probe_test manual_session_probe lock_holder)

# The validation evidence over state files on a temporary machine.
pyrrox_test(validation_evidence_test LABEL unit FOLDER manual_diagnostics SOURCES
  services/recording/manual_diagnostics/validation_evidence_test.cpp)
