pyrrox_test(child_process_test LABEL integration FOLDER platform SOURCES
  platform/child_process_test.cpp)
