pyrrox_test(global_tun_fallback_test LABEL unit FOLDER startup_recovery_run SOURCES
  services/recovery/startup_recovery_run/global_tun_fallback_test.cpp)
pyrrox_test(recovery_run_test LABEL unit FOLDER startup_recovery_run SOURCES
  services/recovery/startup_recovery_run/recovery_run_test.cpp)
pyrrox_test(recovery_entry_test LABEL unit FOLDER startup_recovery_run SOURCES
  services/recovery/startup_recovery_run/recovery_entry_test.cpp)
pyrrox_test(report_loader_test LABEL unit FOLDER startup_recovery_run SOURCES
  services/recovery/startup_recovery_run/report_loader_test.cpp)

add_executable(startup_recovery_probe helpers/startup_recovery_probe.cpp)
target_link_libraries(startup_recovery_probe PRIVATE startup_recovery_run)
# The real services on a simulated machine: the health probe asks the kernel's
# fixed ports, which must be this test's alone.
pyrrox_test(recovery_machine_test LABEL integration FOLDER startup_recovery_run RESOURCE_LOCK kernel_ports SOURCES
  services/recovery/startup_recovery_run/recovery_machine_test.cpp)
add_dependencies(recovery_machine_test startup_recovery_probe)

# A kernel launched and killed as a crashed process leaves it, for the rows of
# the machine test that start from one (the TUN launch runs elevated).
add_executable(kernel_crash_probe services/recovery/startup_recovery_run/kernel_crash_probe.cpp)
target_link_libraries(kernel_crash_probe PRIVATE test_support all_services GTest::gtest)
add_dependencies(recovery_machine_test kernel_crash_probe sing-box-kernel resource_binaries)
