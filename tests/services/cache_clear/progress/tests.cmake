pyrrox_test(cache_clear_progress_test LABEL unit FOLDER cache_clear_progress SOURCES
  services/cache_clear/progress/stage_deadline_test.cpp)
