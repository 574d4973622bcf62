pyrrox_test(program_routing_test LABEL unit FOLDER program_routing SOURCES
  services/program_routing/program_rules_test.cpp
  services/program_routing/policy_hash_test.cpp
  services/program_routing/predicate_test.cpp
  services/program_routing/compiler_test.cpp)

pyrrox_test(program_routing_store_test LABEL integration FOLDER program_routing SOURCES
  services/program_routing/store_test.cpp)
add_dependencies(program_routing_store_test lock_holder)

pyrrox_test(program_routing_frozen_test LABEL integration FOLDER program_routing SOURCES
  services/program_routing/frozen_policy_test.cpp
  services/program_routing/acceptance_test.cpp
  services/program_routing/journal_test.cpp)
