# The kernel configuration summary: the rule checks, both layouts' summaries,
# the documents the real kernel configuration builder writes, and the read of
# the file on the simulated machine.
pyrrox_test(diagnostic_config_summary_test LABEL unit FOLDER diagnostic_config_summary SOURCES
  services/diagnostics/config_summary/rule_checks_test.cpp
  services/diagnostics/config_summary/sing_box_summary_test.cpp
  services/diagnostics/config_summary/legacy_summary_test.cpp
  services/diagnostics/config_summary/built_config_summary_test.cpp
  services/diagnostics/config_summary/kernel_config_summary_test.cpp)
# For a reviewer: a configuration file, or the simulated machine's own, summarised.
add_executable(diagnostic_config_summary_probe helpers/diagnostic_config_summary_probe.cpp)
target_link_libraries(diagnostic_config_summary_probe PRIVATE diagnostic_config_summary)
