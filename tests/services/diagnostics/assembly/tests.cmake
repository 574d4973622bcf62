# The report of a one-click run: the in-process road through the runner and
# the fallback report with its evidence, on temporary simulated machines.
pyrrox_test(diagnostic_assembly_test LABEL integration FOLDER diagnostic_assembly SOURCES
  services/diagnostics/assembly/in_process_build_test.cpp
  services/diagnostics/assembly/fallback_report_test.cpp
  services/diagnostics/assembly/fallback_evidence_test.cpp)
add_dependencies(diagnostic_assembly_test pyrrox-sim)
