# The kernel process: its status read and port owners on the simulated owner
# table (real listeners on the kernel's fixed ports too, hence the lock).
pyrrox_test(kernel_status_test LABEL unit FOLDER kernel_process SOURCES
  services/kernel_process/kernel_status_test.cpp)
set(kernel_status_ports_file ${CMAKE_CURRENT_BINARY_DIR}/kernel_status_test_ports.cmake)
file(WRITE ${kernel_status_ports_file}
  "if(kernel_status_test_TESTS)\n  set_tests_properties(\${kernel_status_test_TESTS} PROPERTIES RESOURCE_LOCK kernel_ports)\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${kernel_status_ports_file})
