# The native TUN wait on the injected clock and the kernel health snapshot, on
# simulated machines (the health probe is handed in: no real port is touched).
pyrrox_test(kernel_launch_test LABEL unit FOLDER kernel_launch SOURCES
  services/kernel_launch/native_tun_wait_test.cpp
  services/kernel_launch/kernel_health_test.cpp)

# The kernel start: the stand-in kernel on the fixed local ports (hence the
# lock), the fake kernel for deaths and refusals, v2ray as the VLESS node.
pyrrox_test(kernel_start_test LABEL integration FOLDER kernel_launch SOURCES
  kernel/kernel_harness.cpp
  services/kernel_launch/proxy_launch_test.cpp)
add_dependencies(kernel_start_test fake_kernel sing-box-kernel resource_binaries)
target_compile_definitions(kernel_start_test PRIVATE PYRROX_BUILT_KERNEL_ROOT="$<TARGET_FILE_DIR:pyrrox>"
  PYRROX_KERNEL_EXECUTABLE="$<TARGET_FILE:sing-box-kernel>")
set(kernel_start_ports_file ${CMAKE_CURRENT_BINARY_DIR}/kernel_start_test_ports.cmake)
file(WRITE ${kernel_start_ports_file}
  "if(kernel_start_test_TESTS)\n  set_tests_properties(\${kernel_start_test_TESTS} PROPERTIES RESOURCE_LOCK kernel_ports)\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${kernel_start_ports_file})

pyrrox_test(launch_program_rules_test LABEL unit FOLDER kernel_launch SOURCES
  services/kernel_launch/launch_program_rules_test.cpp)

pyrrox_test(launch_evidence_test LABEL unit FOLDER kernel_launch SOURCES
  services/kernel_launch/launch_evidence_test.cpp)

# TUN launches run in a probe started with the machine's elevated environment.
add_executable(tun_launch_probe services/kernel_launch/tun_launch_probe.cpp)
target_link_libraries(tun_launch_probe PRIVATE test_support all_services GTest::gtest)
pyrrox_test(tun_launch_test LABEL integration FOLDER kernel_launch SOURCES
  services/kernel_launch/tun_launch_test.cpp)
add_dependencies(tun_launch_test tun_launch_probe fake_kernel sing-box-kernel resource_binaries)
target_compile_definitions(tun_launch_test PRIVATE PYRROX_BUILT_KERNEL_ROOT="$<TARGET_FILE_DIR:pyrrox>")
set(tun_launch_ports_file ${CMAKE_CURRENT_BINARY_DIR}/tun_launch_test_ports.cmake)
file(WRITE ${tun_launch_ports_file}
  "if(tun_launch_test_TESTS)\n  set_tests_properties(\${tun_launch_test_TESTS} PROPERTIES RESOURCE_LOCK kernel_ports)\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${tun_launch_ports_file})
