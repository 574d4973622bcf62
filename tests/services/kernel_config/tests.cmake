pyrrox_test(kernel_config_test LABEL unit FOLDER kernel_config SOURCES
  services/kernel_config/outbounds_test.cpp
  services/kernel_config/route_rules_test.cpp
  services/kernel_config/kernel_config_test.cpp)
