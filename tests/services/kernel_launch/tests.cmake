# The native TUN wait on the injected clock and the kernel health snapshot, on
# simulated machines (the health probe is handed in: no real port is touched).
pyrrox_test(kernel_launch_test LABEL unit FOLDER kernel_launch SOURCES
  services/kernel_launch/native_tun_wait_test.cpp
  services/kernel_launch/kernel_health_test.cpp)
