# Paths of the client's files, lock files with a deadline, record files.
add_executable(lock_holder helpers/lock_holder.cpp)
target_link_libraries(lock_holder PRIVATE platform)

pyrrox_test(store_files_test LABEL integration FOLDER foundation SOURCES
  foundation/stores/app_paths_test.cpp
  foundation/stores/deadline_lock_test.cpp
  foundation/stores/record_file_test.cpp)
add_dependencies(store_files_test lock_holder)
