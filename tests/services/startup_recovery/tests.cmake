pyrrox_test(coordinator_lock_test LABEL unit FOLDER startup_recovery SOURCES
  services/startup_recovery/coordinator_lock_test.cpp)
