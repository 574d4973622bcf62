pyrrox_test(system_route_native_tun_test LABEL unit FOLDER system_route_native_tun SOURCES
  services/network/system_route_native_tun/address_ranges_test.cpp
  services/network/system_route_native_tun/native_tun_readback_test.cpp
  services/network/system_route_native_tun/tun_alias_observation_test.cpp)

# The stand-in kernel's TUN, read back through the same platform calls.
pyrrox_test(native_tun_kernel_test LABEL integration FOLDER system_route_native_tun SOURCES
  services/network/system_route_native_tun/native_tun_kernel_test.cpp
  LIBS stand_in_kernel)
add_dependencies(native_tun_kernel_test sing-box-kernel)
