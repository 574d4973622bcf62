# The diagnostic runner: the report it assembles (files in memory), and its
# two files, the stamp and the report folder on a temporary simulated machine.
# Its API and node sections look up through a fixed table in process; the
# probe runs them for real against a loopback HTTPS endpoint with literal
# hosts only, each test in a network namespace of its own where one can be
# made, so that no lookup could leave the machine.
pyrrox_test(diagnostic_runner_test LABEL integration FOLDER diagnostic_runner SOURCES
  services/diagnostics/runner/runner_fixture.cpp
  services/diagnostics/runner/runner_shape_test.cpp)
pyrrox_test(diagnostic_runner_files_test LABEL integration FOLDER diagnostic_runner RESOURCE_LOCK free_ports SOURCES
  services/diagnostics/runner/runner_files_test.cpp)
add_dependencies(diagnostic_runner_test diagnostic_runner_probe pyrrox-sim)
