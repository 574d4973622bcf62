pyrrox_test(cache_clear_operation_test LABEL unit FOLDER cache_clear_operation SOURCES
  services/cache_clear/operation/worker_context_test.cpp)
pyrrox_test(cache_clear_confirm_test LABEL unit FOLDER cache_clear_operation SOURCES
  services/cache_clear/operation/confirm_dialog_test.cpp
  services/cache_clear/operation/start_worker_test.cpp
  services/cache_clear/operation/begin_cache_clear_test.cpp
  services/cache_clear/operation/worker_guard_test.cpp
  LIBS shell_support)
