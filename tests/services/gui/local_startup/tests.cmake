pyrrox_test(local_startup_test LABEL unit FOLDER local_startup SOURCES
  services/gui/local_startup/local_startup_test.cpp
  services/gui/local_startup/flush_startup_report_test.cpp)
