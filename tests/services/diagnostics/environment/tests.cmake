# The environment section over a temporary resource folder and the fake
# kernel's "version" behaviours, on the simulated machine's process records.
pyrrox_test(diagnostic_environment_test LABEL integration FOLDER diagnostic_environment SOURCES
  services/diagnostics/environment/environment_section_test.cpp)
add_dependencies(diagnostic_environment_test fake_kernel pyrrox-sim)

# The same section over the built resource folder and the stand-in kernel.
pyrrox_test(diagnostic_environment_kernel_test LABEL integration FOLDER diagnostic_environment SOURCES
  services/diagnostics/environment/environment_kernel_test.cpp)
add_dependencies(diagnostic_environment_kernel_test sing-box-kernel resource_binaries)

# For a reviewer: the environment section against sha256sum and one bare
# "<kernel> version" run of the same kernel.
add_executable(environment_benchmark helpers/environment_benchmark.cpp)
target_link_libraries(environment_benchmark PRIVATE diagnostic_environment)
target_include_directories(environment_benchmark PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})  # support/median_time.h
