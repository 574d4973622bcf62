pyrrox_test(windows_tun_recovery_test LABEL unit FOLDER windows_tun_recovery SOURCES
  services/windows_tun_recovery/native_readers_test.cpp
  services/windows_tun_recovery/tun_identity_test.cpp
  services/windows_tun_recovery/tun_dns_observation_test.cpp
  services/windows_tun_recovery/tun_observation_test.cpp)
