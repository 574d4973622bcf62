pyrrox_test(windows_tun_recovery_test LABEL unit FOLDER windows_tun_recovery SOURCES
  services/network/windows_tun_recovery/native_readers_test.cpp
  services/network/windows_tun_recovery/tun_identity_test.cpp
  services/network/windows_tun_recovery/tun_dns_observation_test.cpp
  services/network/windows_tun_recovery/tun_record_forms_test.cpp
  services/network/windows_tun_recovery/tun_observation_test.cpp
  services/network/windows_tun_recovery/tun_inventory_test.cpp
  services/network/windows_tun_recovery/tun_cleanup_batch_test.cpp)

# Its own process: the last clean-up report slot is empty until a batch runs here.
pyrrox_test(windows_tun_residue_test LABEL unit FOLDER windows_tun_recovery SOURCES
  services/network/windows_tun_recovery/tun_residue_test.cpp)

# The stand-in kernel killed on a machine that keeps its TUN adapters.
pyrrox_test(tun_cleanup_kernel_test LABEL integration FOLDER windows_tun_recovery SOURCES
  services/network/windows_tun_recovery/tun_cleanup_kernel_test.cpp
  LIBS stand_in_kernel)
add_dependencies(tun_cleanup_kernel_test sing-box-kernel)
