pyrrox_test(cache_clear_store_test LABEL unit FOLDER cache_clear SOURCES
  services/cache_clear/store/state_records_test.cpp
  services/cache_clear/store/state_validation_test.cpp)
