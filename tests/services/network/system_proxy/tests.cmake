pyrrox_test(system_proxy_test LABEL unit FOLDER system_proxy SOURCES
  services/network/system_proxy/lease_file_test.cpp
  services/network/system_proxy/internet_settings_test.cpp
  services/network/system_proxy/transaction_test.cpp)

# Every writer of the user's proxy (the host's disconnect, the kernel clean-up
# of the GUI and of start-up and network recovery) ended after each single
# value, for users with and without a proxy, bypass list and PAC: the next
# clean-up gives the six values back whole; a value the user changed stays.
# The disconnect's stop reads the fixed local ports, hence the lock.
pyrrox_test(write_back_cut_test LABEL integration FOLDER system_proxy RESOURCE_LOCK kernel_ports SOURCES
  services/network/system_proxy/write_back_cut_test.cpp)
