# Installer maintenance's supervision with a real installer stand-in, on the
# injected clock.
pyrrox_test(elevated_recovery_test LABEL integration FOLDER elevated_recovery SOURCES
  services/control/elevated_recovery/installer_supervision_test.cpp)

# Network recovery against doubles and the temporary machine's state files, on
# the injected clock; the process-mode entry through the built executable.
pyrrox_test(network_recovery_run_test LABEL unit FOLDER elevated_recovery SOURCES
  services/control/elevated_recovery/network_recovery_run_test.cpp)
# The process-mode entry, like installer maintenance below, finds residue when
# anything listens on the kernel's fixed ports: each test in a network namespace.
pyrrox_test(elevated_process_mode_test LABEL integration FOLDER elevated_recovery RESOURCE_LOCK kernel_ports SOURCES
  services/control/elevated_recovery/process_mode_test.cpp)
# Installer maintenance: in this process with its parent as the installer, and
# the built executable started by the test as its installer.
pyrrox_test(installer_maintenance_test LABEL integration FOLDER elevated_recovery RESOURCE_LOCK kernel_ports SOURCES
  services/control/elevated_recovery/installer_maintenance_test.cpp)
# The built executable on a fresh machine; the health probe asks the kernel's
# fixed ports, which must be this test's alone.
pyrrox_test(network_recovery_machine_test LABEL integration FOLDER elevated_recovery RESOURCE_LOCK kernel_ports SOURCES
  services/control/elevated_recovery/network_recovery_machine_test.cpp)
# After a real connection: the GUI stand-in, the built host, the stand-in
# kernel and Debian's v2ray on the kernel's fixed ports, run alone.
pyrrox_test(network_recovery_end_to_end_test LABEL integration FOLDER elevated_recovery RESOURCE_LOCK kernel_ports
  RUN_SERIAL SOURCES
  services/control/elevated_recovery/network_recovery_end_to_end_test.cpp
  LIBS residue_support)
add_dependencies(network_recovery_end_to_end_test gui_standin sing-box-kernel resource_binaries)
# The cache-clear child's claim, receipt and failure record against written
# stores on the injected clock, the network scripted.
pyrrox_test(cache_clear_child_test LABEL unit FOLDER elevated_recovery SOURCES
  services/control/elevated_recovery/cache_clear_child_test.cpp)
