pyrrox_test(system_proxy_test LABEL unit FOLDER system_proxy SOURCES
  services/system_proxy/lease_file_test.cpp
  services/system_proxy/internet_settings_test.cpp
  services/system_proxy/transaction_test.cpp)
