pyrrox_test(cache_clear_worker_test LABEL unit FOLDER cache_clear_worker SOURCES
  services/cache_clear/worker/set_cache_clear_phase_test.cpp
  services/cache_clear/worker/profile_switch_test.cpp
  services/cache_clear/worker/restart_request_test.cpp
  services/cache_clear/worker/restart_stage_test.cpp
  services/cache_clear/worker/webview_inventory_test.cpp
  LIBS shell_support)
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
# The inventory and the restart of a real WebKitGTK window, one window test at a time.
pyrrox_test(cache_clear_webview_window_test LABEL integration FOLDER cache_clear_worker GUI RESOURCE_LOCK x_display
  SOURCES services/cache_clear/worker/webview_window_test.cpp
  LIBS shell_support)
add_dependencies(cache_clear_tests shell_probe screen_capture x_window_tool)
