# The native TUN wait on the injected clock and the kernel health snapshot, on
# simulated machines (the health probe is handed in: no real port is touched);
# the owned stop on copies of a program running under kernel names, and the
# route clearing's retries under the coordinator lock, and the set-aside of
# the client's unusable names.
pyrrox_test(kernel_launch_test LABEL unit FOLDER kernel_launch SOURCES
  services/recovery/kernel_launch/native_tun_wait_test.cpp
  services/recovery/kernel_launch/kernel_health_test.cpp
  services/recovery/kernel_launch/owned_stop_test.cpp
  services/recovery/kernel_launch/route_clear_retry_test.cpp
  services/recovery/kernel_launch/unusable_files_test.cpp)

# The kernel start: the stand-in kernel on the fixed local ports (hence the
# lock), the fake kernel for deaths and refusals, v2ray as the VLESS node.
pyrrox_test(kernel_start_test LABEL integration FOLDER kernel_launch RESOURCE_LOCK kernel_ports SOURCES
  services/recovery/kernel_launch/proxy_launch_test.cpp)
add_dependencies(kernel_start_test fake_kernel sing-box-kernel resource_binaries)

pyrrox_test(launch_program_rules_test LABEL unit FOLDER kernel_launch SOURCES
  services/recovery/kernel_launch/launch_program_rules_test.cpp)

pyrrox_test(launch_evidence_test LABEL unit FOLDER kernel_launch SOURCES
  services/recovery/kernel_launch/launch_evidence_test.cpp)

# TUN launches run in a probe started with the machine's elevated environment.
add_executable(tun_launch_probe services/recovery/kernel_launch/tun_launch_probe.cpp)
target_link_libraries(tun_launch_probe PRIVATE test_support all_services GTest::gtest)
pyrrox_test(tun_launch_test LABEL integration FOLDER kernel_launch RESOURCE_LOCK kernel_ports SOURCES
  services/recovery/kernel_launch/tun_launch_test.cpp)
add_dependencies(tun_launch_test tun_launch_probe fake_kernel sing-box-kernel resource_binaries)

# The whole clean-up, and every single act of it looked at as a cut would leave
# the machine: it probes and waits for the kernel's fixed ports, and the
# stand-in kernel listens on them, hence the lock.
pyrrox_test(startup_cleanup_test LABEL integration FOLDER kernel_launch RESOURCE_LOCK kernel_ports SOURCES
  services/recovery/kernel_launch/startup_cleanup_test.cpp)
add_dependencies(startup_cleanup_test sing-box-kernel)
