pyrrox_test(kernel_launch_logs_test LABEL unit FOLDER kernel_process SOURCES
  services/kernel/kernel_process/logs/diagnostic_logs_test.cpp)
