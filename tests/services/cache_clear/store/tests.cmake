pyrrox_test(cache_clear_store_test LABEL unit FOLDER cache_clear SOURCES
  services/cache_clear/store/state_records_test.cpp
  services/cache_clear/store/state_validation_test.cpp
  services/cache_clear/store/state_file_test.cpp
  services/cache_clear/store/store_lock_test.cpp
  services/cache_clear/store/identity_readers_test.cpp
  services/cache_clear/store/session_seam_test.cpp)
add_dependencies(cache_clear_store_test lock_holder)
