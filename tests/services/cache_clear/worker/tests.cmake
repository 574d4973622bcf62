pyrrox_test(cache_clear_worker_test LABEL unit FOLDER cache_clear_worker SOURCES
  services/cache_clear/worker/set_cache_clear_phase_test.cpp)
pyrrox_test(cache_clear_sign_out_test LABEL unit FOLDER cache_clear_worker SOURCES
  services/cache_clear/worker/auth_drain_test.cpp
  services/cache_clear/worker/session_sign_out_test.cpp
  services/cache_clear/worker/operation_records_test.cpp
  services/cache_clear/worker/program_routing_reset_test.cpp
  services/cache_clear/worker/sign_out_stage_test.cpp
  services/cache_clear/worker/program_routing_stage_test.cpp)
pyrrox_test(cache_clear_reset_gui_test LABEL integration FOLDER cache_clear_worker SOURCES
  services/cache_clear/worker/program_routing_reset_gui_test.cpp)
add_dependencies(cache_clear_reset_gui_test gui_standin)
