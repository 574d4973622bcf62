pyrrox_test(base_network_test LABEL unit FOLDER base_network SOURCES
  services/network/base_network/capture_test.cpp
  services/network/base_network/adopt_test.cpp)
