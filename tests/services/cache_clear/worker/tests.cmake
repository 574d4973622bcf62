pyrrox_test(cache_clear_worker_test LABEL unit FOLDER cache_clear_worker SOURCES
  services/cache_clear/worker/profile_switch_test.cpp
  services/cache_clear/worker/restart_request_test.cpp
  services/cache_clear/worker/webview_inventory_test.cpp
  LIBS shell_support)
