add_executable(state_probe services/state/runtime_state_store/state_probe.cpp)
target_link_libraries(state_probe PRIVATE runtime_state_store)

pyrrox_test(runtime_state_store_test LABEL integration FOLDER runtime_state_store SOURCES
  services/state/runtime_state_store/state_loader_test.cpp
  services/state/runtime_state_store/state_files_test.cpp
  services/state/runtime_state_store/state_lock_test.cpp
  services/state/runtime_state_store/runtime_view_merge_test.cpp
  services/state/runtime_state_store/attempt_trace_writer_test.cpp
  services/state/runtime_state_store/attempt_trace_report_test.cpp
  services/state/runtime_state_store/proven_state_test.cpp
  services/state/runtime_state_store/consented_intent_test.cpp)
add_dependencies(runtime_state_store_test state_probe)
