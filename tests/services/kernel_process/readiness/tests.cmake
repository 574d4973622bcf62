# The kernel's readiness: the bounded health check and the port wait. The port
# wait looks at the kernel's fixed ports, hence the lock.
pyrrox_test(kernel_readiness_test LABEL unit FOLDER kernel_process SOURCES
  services/kernel_process/readiness/runtime_health_check_test.cpp
  services/kernel_process/readiness/port_wait_test.cpp)
set(kernel_readiness_ports_file ${CMAKE_CURRENT_BINARY_DIR}/kernel_readiness_test_ports.cmake)
file(WRITE ${kernel_readiness_ports_file}
  "if(kernel_readiness_test_TESTS)\n  set_tests_properties(\${kernel_readiness_test_TESTS} PROPERTIES RESOURCE_LOCK kernel_ports)\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${kernel_readiness_ports_file})
