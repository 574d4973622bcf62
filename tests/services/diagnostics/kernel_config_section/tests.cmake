# The kernel configuration section over summary and runtime documents, varied
# from the summary of the client's own global TUN configuration.
pyrrox_test(diagnostic_kernel_config_section_test LABEL unit FOLDER diagnostic_kernel_config_section SOURCES
  services/diagnostics/kernel_config_section/kernel_config_section_test.cpp)
