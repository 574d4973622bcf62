pyrrox_test(recovery_records_test LABEL unit FOLDER recovery_records SOURCES
  services/recovery_records/final_proof_test.cpp)
