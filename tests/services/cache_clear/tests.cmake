pyrrox_test(cache_clear_maintenance_folder_test LABEL unit FOLDER cache_clear SOURCES
  services/cache_clear/maintenance_folder_test.cpp)
