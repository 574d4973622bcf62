pyrrox_test(program_rule_source_test LABEL unit FOLDER program_rule_source SOURCES
  services/program_routing/source/request_head_test.cpp)

pyrrox_test(program_rule_source_server_test LABEL integration FOLDER program_rule_source SOURCES
  services/program_routing/source/delivery_test.cpp
  services/program_routing/source/server_test.cpp)
