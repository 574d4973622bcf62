pyrrox_test(kernel_launch_records_test LABEL unit FOLDER kernel_process SOURCES
  services/kernel/kernel_process/records/launch_records_test.cpp)
