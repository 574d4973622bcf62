# The host's flows that give the machine back: the kernel stop (the stand-in
# kernel on the fixed local ports and port waits on them, hence the lock) and
# the removal of the kernel's files.
pyrrox_test(kernel_stop_test LABEL integration FOLDER runtime_host RESOURCE_LOCK kernel_ports SOURCES
  services/runtime/runtime_host/flows/kernel_stop_test.cpp)
add_dependencies(kernel_stop_test sing-box-kernel)

pyrrox_test(config_file_removal_test LABEL unit FOLDER runtime_host SOURCES
  services/runtime/runtime_host/flows/config_file_removal_test.cpp)

# The runtime stop runs the real kernel stop, whose port waits and status read
# look at the fixed local ports, hence the lock.
pyrrox_test(runtime_stop_test LABEL integration FOLDER runtime_host RESOURCE_LOCK kernel_ports SOURCES
  services/runtime/runtime_host/flows/runtime_stop_test.cpp)

pyrrox_test(error_cleanup_test LABEL unit FOLDER runtime_host SOURCES
  services/runtime/runtime_host/flows/error_cleanup_test.cpp)
