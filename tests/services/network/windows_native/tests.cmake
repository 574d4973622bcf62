# The native system snapshot and its parts on simulated machines.
pyrrox_test(windows_native_test LABEL unit FOLDER windows_native SOURCES
  services/network/windows_native/native_snapshot_test.cpp
  services/network/windows_native/local_networks_test.cpp
  services/network/windows_native/proxy_environment_test.cpp
  services/network/windows_native/network_change_watch_test.cpp)
