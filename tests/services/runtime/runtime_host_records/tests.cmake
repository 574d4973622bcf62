# The metadata gate, runtime operations through a capture on a fake clock, and
# the connect evidence on simulated machines (the launch evidence against a
# running copy of a program under the kernel's name).
pyrrox_test(runtime_host_records_test LABEL unit FOLDER runtime_host_records SOURCES
  services/runtime/runtime_host_records/operation_metadata_test.cpp
  services/runtime/runtime_host_records/runtime_operation_test.cpp
  services/runtime/runtime_host_records/connect_evidence_test.cpp)
