# The kernel process: its status read and port owners on the simulated owner
# table (real listeners on the kernel's fixed ports too, hence the lock).
pyrrox_test(kernel_status_test LABEL unit FOLDER kernel_process RESOURCE_LOCK kernel_ports SOURCES
  services/kernel/kernel_process/kernel_status_test.cpp)

add_executable(fake_kernel helpers/fake_kernel.cpp)

pyrrox_test(kernel_binary_test LABEL integration FOLDER kernel_process SOURCES
  services/kernel/kernel_process/kernel_binary_test.cpp)
add_dependencies(kernel_binary_test fake_kernel sing-box-kernel resource_binaries)

pyrrox_test(kernel_files_test LABEL unit FOLDER kernel_process SOURCES
  services/kernel/kernel_process/launch_files_test.cpp
  services/kernel/kernel_process/start_failure_test.cpp)

pyrrox_test(kernel_config_files_test LABEL unit FOLDER kernel_process SOURCES
  services/kernel/kernel_process/kernel_config_files_test.cpp
  services/kernel/kernel_process/private_config_test.cpp)

pyrrox_test(route_state_presence_test LABEL unit FOLDER system_route SOURCES
  services/network/system_route/route_state_presence_test.cpp)

# The kernel inventory on copies of a program running under kernel names, and
# on the built stand-in kernel installed into a temporary "binaries" folder.
pyrrox_test(core_inventory_test LABEL unit FOLDER kernel_process SOURCES
  services/kernel/kernel_process/core_inventory_test.cpp)
pyrrox_test(stand_in_inventory_test LABEL integration FOLDER kernel_process SOURCES
  services/kernel/kernel_process/stand_in_inventory_test.cpp)
add_dependencies(stand_in_inventory_test sing-box-kernel)

# The checks that a receipt's kernel is still the same process, and the file
# and executable-path digests a receipt carries.
pyrrox_test(core_identity_test LABEL unit FOLDER kernel_process SOURCES
  services/kernel/kernel_process/core_identity_test.cpp)
