# The diagnostic run's observations: its budget, on the fake clock.
pyrrox_test(diagnostic_assembly_test LABEL unit FOLDER diagnostic_assembly SOURCES
  services/diagnostics/assembly/diagnostic_budget_test.cpp)
