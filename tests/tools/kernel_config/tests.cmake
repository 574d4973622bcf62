pyrrox_test(kernel_config_tool_test LABEL integration FOLDER kernel_config_tool SOURCES
  tools/kernel_config/kernel_config_tool_test.cpp)
add_dependencies(kernel_config_tool_test pyrrox-kernel-config sing-box-kernel resource_binaries)
