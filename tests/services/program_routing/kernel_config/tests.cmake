pyrrox_test(kernel_config_test LABEL unit FOLDER kernel_config SOURCES
  services/program_routing/kernel_config/outbounds_test.cpp
  services/program_routing/kernel_config/route_rules_test.cpp
  services/program_routing/kernel_config/kernel_config_test.cpp)
