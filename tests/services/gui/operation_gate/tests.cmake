pyrrox_test(operation_gate_test LABEL unit FOLDER operation_gate SOURCES
  services/gui/operation_gate/operation_gate_test.cpp)
pyrrox_test(operation_guard_test LABEL unit FOLDER operation_gate SOURCES
  services/gui/operation_gate/operation_guard_test.cpp)
