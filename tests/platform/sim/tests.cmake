pyrrox_test(sim_fault_test LABEL unit FOLDER sim SOURCES
  platform/sim/fault_table_test.cpp)
