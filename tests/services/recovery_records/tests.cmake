pyrrox_test(recovery_records_test LABEL unit FOLDER recovery_records SOURCES
  services/recovery_records/final_proof_test.cpp
  services/recovery_records/network_recovery_result_test.cpp
  services/recovery_records/startup_report_test.cpp)
