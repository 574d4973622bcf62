pyrrox_test(runtime_host_loop_test LABEL unit FOLDER runtime_host_loop SOURCES
  services/runtime/runtime_host_loop/main_loop_test.cpp
  services/runtime/runtime_host_loop/parent_exit_test.cpp
  services/runtime/runtime_host_loop/refresh_deadline_test.cpp)
