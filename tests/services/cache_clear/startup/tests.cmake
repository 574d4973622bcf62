pyrrox_test(network_phase_test LABEL unit FOLDER cache_clear_startup SOURCES
  services/cache_clear/startup/network_phase_test.cpp)
