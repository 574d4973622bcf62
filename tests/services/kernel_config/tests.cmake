pyrrox_test(kernel_config_test LABEL unit FOLDER kernel_config SOURCES
  services/kernel_config/outbounds_test.cpp
  services/kernel_config/route_rules_test.cpp
  services/kernel_config/kernel_config_test.cpp)
target_compile_definitions(kernel_config_test PRIVATE
  PYRROX_KERNEL_CONFIG_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/services/kernel_config/golden")
