pyrrox_test(network_phase_test LABEL unit FOLDER cache_clear_startup SOURCES
  services/cache_clear/startup/network_phase_test.cpp)
# The start-up's store transactions, its state-file creation and folders on the
# temporary machine.
pyrrox_test(cache_clear_startup_test LABEL unit FOLDER cache_clear_startup SOURCES
  services/cache_clear/startup/startup_transactions_test.cpp
  services/cache_clear/startup/missing_state_recovery_test.cpp)
# The wait for a recovery child of an earlier process, over held copies of the built client.
pyrrox_test(cache_clear_recovery_child_test LABEL integration FOLDER cache_clear_startup SOURCES
  services/cache_clear/startup/recovery_child_wait_test.cpp)
add_dependencies(cache_clear_recovery_child_test pyrrox)
# The cache-clear start-up: a sign-out's quiescence looks at the kernel's
# fixed ports, so each test runs in a network namespace of its own.
pyrrox_test(cache_clear_continuation_test LABEL integration FOLDER cache_clear_startup RESOURCE_LOCK kernel_ports SOURCES
  services/cache_clear/startup/cache_clear_startup_test.cpp)
