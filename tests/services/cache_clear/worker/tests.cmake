pyrrox_test(cache_clear_worker_test LABEL unit FOLDER cache_clear_worker SOURCES
  services/cache_clear/worker/set_cache_clear_phase_test.cpp)
