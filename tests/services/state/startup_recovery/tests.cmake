add_executable(ledger_probe helpers/ledger_probe.cpp)
target_link_libraries(ledger_probe PRIVATE startup_recovery)

pyrrox_test(coordinator_lock_test LABEL unit FOLDER startup_recovery SOURCES
  services/state/startup_recovery/coordinator_lock_test.cpp)
pyrrox_test(recovery_ledger_test LABEL unit FOLDER startup_recovery SOURCES
  services/state/startup_recovery/ledger_test.cpp)
add_dependencies(recovery_ledger_test ledger_probe)
pyrrox_test(auto_recovery_test LABEL unit FOLDER startup_recovery SOURCES
  services/state/startup_recovery/auto_recovery_test.cpp)
