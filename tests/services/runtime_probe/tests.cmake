pyrrox_test(runtime_probe_test LABEL unit FOLDER runtime_probe SOURCES
  services/runtime_probe/probe_comparison_test.cpp)
