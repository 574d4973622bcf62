pyrrox_test(runtime_snapshot_test LABEL integration FOLDER runtime_snapshot SOURCES
  services/runtime_snapshot/runtime_snapshot_test.cpp)
# The snapshot probes the kernel's fixed ports.
set(runtime_snapshot_ports_file ${CMAKE_CURRENT_BINARY_DIR}/runtime_snapshot_test_ports.cmake)
file(WRITE ${runtime_snapshot_ports_file}
  "if(runtime_snapshot_test_TESTS)\n  set_tests_properties(\${runtime_snapshot_test_TESTS} PROPERTIES RESOURCE_LOCK kernel_ports)\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${runtime_snapshot_ports_file})
