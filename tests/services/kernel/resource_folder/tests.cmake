pyrrox_test(resource_folder_test LABEL unit FOLDER resource_folder SOURCES
  services/kernel/resource_folder/resource_folder_test.cpp)
