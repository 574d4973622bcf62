pyrrox_test(network_phase_test LABEL unit FOLDER cache_clear_startup SOURCES
  services/cache_clear/startup/network_phase_test.cpp)
# The start-up's store transactions, its state-file creation and folders on the
# temporary machine.
pyrrox_test(cache_clear_startup_test LABEL unit FOLDER cache_clear_startup SOURCES
  services/cache_clear/startup/startup_transactions_test.cpp
  services/cache_clear/startup/missing_state_recovery_test.cpp)
