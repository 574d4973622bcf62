# The kernel's readiness: the bounded health check and the port wait. The port
# wait looks at the kernel's fixed ports, hence the lock.
pyrrox_test(kernel_readiness_test LABEL unit FOLDER kernel_process RESOURCE_LOCK kernel_ports SOURCES
  services/kernel/kernel_process/readiness/runtime_health_check_test.cpp
  services/kernel/kernel_process/readiness/port_wait_test.cpp)
