pyrrox_test(child_process_test LABEL integration FOLDER platform SOURCES
  platform/child_process_test.cpp)
pyrrox_test(boot_time_test LABEL unit FOLDER platform SOURCES
  platform/boot_time_test.cpp)
pyrrox_test(heap_arenas_test LABEL unit FOLDER platform SOURCES
  platform/heap_arenas_test.cpp)
