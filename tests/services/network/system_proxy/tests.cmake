pyrrox_test(system_proxy_test LABEL unit FOLDER system_proxy SOURCES
  services/network/system_proxy/lease_file_test.cpp
  services/network/system_proxy/internet_settings_test.cpp
  services/network/system_proxy/transaction_test.cpp)
