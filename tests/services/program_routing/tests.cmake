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

# Carrying the acceptance into the stored journal, and whether the journal's
# kernel still serves the runtime (a running copy of a program as the kernel).
pyrrox_test(program_routing_sync_test LABEL integration FOLDER program_routing SOURCES
  services/program_routing/acceptance_sync_test.cpp)

# The routing-observation recorder; each test in a process of its own, so
# each starts before the queue exists.
pyrrox_test(program_routing_observation_test LABEL unit FOLDER program_routing SOURCES
  services/program_routing/routing_observation_test.cpp)
