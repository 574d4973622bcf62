pyrrox_test(runtime_host_test LABEL unit FOLDER runtime_host SOURCES
  services/runtime_host/host_launch_test.cpp
  services/runtime_host/host_run_test.cpp)
