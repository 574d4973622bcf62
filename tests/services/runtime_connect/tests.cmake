pyrrox_test(runtime_connect_test LABEL unit FOLDER runtime_connect SOURCES
  services/runtime_connect/intent_boundary_test.cpp)

pyrrox_test(runtime_connect_state_test LABEL integration FOLDER runtime_connect SOURCES
  services/runtime_connect/active_node_test.cpp)
