pyrrox_test(cache_clear_operation_test LABEL unit FOLDER cache_clear_operation SOURCES
  services/cache_clear/operation/worker_context_test.cpp)
