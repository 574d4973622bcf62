pyrrox_test(recovery_records_test LABEL unit FOLDER recovery_records SOURCES
  services/recovery/recovery_records/final_proof_test.cpp
  services/recovery/recovery_records/startup_report_test.cpp
  services/recovery/recovery_records/network_recovery_result_test.cpp
  services/recovery/recovery_records/startup_classification_test.cpp
  services/recovery/recovery_records/residue_verification_test.cpp)
# Real observers: the kernel ports of the owner table must be this test's alone.
pyrrox_test(residue_verification_machine_test LABEL integration FOLDER recovery_records RESOURCE_LOCK kernel_ports
  SOURCES services/recovery/recovery_records/residue_verification_machine_test.cpp)
