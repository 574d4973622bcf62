# The diagnostic runner: the report it assembles (files in memory), and its
# two files, the stamp and the report folder on a temporary simulated machine.
pyrrox_test(diagnostic_runner_test LABEL integration FOLDER diagnostic_runner SOURCES
  services/diagnostics/runner/runner_fixture.cpp
  services/diagnostics/runner/runner_shape_test.cpp
  services/diagnostics/runner/runner_files_test.cpp)
add_dependencies(diagnostic_runner_test diagnostic_runner_probe pyrrox-sim)
