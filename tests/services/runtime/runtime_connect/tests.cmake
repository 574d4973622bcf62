pyrrox_test(runtime_connect_test LABEL unit FOLDER runtime_connect SOURCES
  services/runtime/runtime_connect/intent_boundary_test.cpp)

pyrrox_test(runtime_connect_state_test LABEL integration FOLDER runtime_connect SOURCES
  services/runtime/runtime_connect/active_node_test.cpp)

# The connect flow's stages with their outward calls standing in.
pyrrox_test(runtime_connect_baseline_test LABEL unit FOLDER runtime_connect SOURCES
  services/runtime/runtime_connect/baseline_test.cpp)
pyrrox_test(runtime_connect_flow_test LABEL unit FOLDER runtime_connect SOURCES
  services/runtime/runtime_connect/connect_test.cpp)
pyrrox_test(runtime_connect_refresh_test LABEL unit FOLDER runtime_connect SOURCES
  services/runtime/runtime_connect/refresh_test.cpp)

# A connect with the built stand-in kernel on the fixed local ports, hence the lock.
pyrrox_test(runtime_connect_kernel_test LABEL integration FOLDER runtime_connect RESOURCE_LOCK kernel_ports SOURCES
  services/runtime/runtime_connect/connect_kernel_test.cpp)
add_dependencies(runtime_connect_kernel_test sing-box-kernel resource_binaries)

# A TUN connect runs in a probe started with the machine's elevated environment.
add_executable(runtime_connect_tun_probe services/runtime/runtime_connect/connect_tun_probe.cpp)
target_link_libraries(runtime_connect_tun_probe PRIVATE test_support all_services GTest::gtest)
pyrrox_test(runtime_connect_tun_test LABEL integration FOLDER runtime_connect RESOURCE_LOCK kernel_ports SOURCES
  services/runtime/runtime_connect/connect_tun_test.cpp)
add_dependencies(runtime_connect_tun_test runtime_connect_tun_probe sing-box-kernel resource_binaries)

# The baseline with the real recovery services; they probe the fixed local ports.
pyrrox_test(runtime_connect_baseline_machine_test LABEL integration FOLDER runtime_connect RESOURCE_LOCK kernel_ports
  SOURCES services/runtime/runtime_connect/baseline_machine_test.cpp)
