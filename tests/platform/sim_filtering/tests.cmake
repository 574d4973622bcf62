pyrrox_test(sim_filtering_test LABEL unit FOLDER sim SOURCES
  platform/sim_filtering/wfp_sim_test.cpp
  platform/sim_filtering/firewall_sim_test.cpp)
