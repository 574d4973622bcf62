pyrrox_test(program_routing_test LABEL unit FOLDER program_routing SOURCES
  services/program_routing/rules/program_rules_test.cpp
  services/program_routing/rules/policy_hash_test.cpp
  services/program_routing/rules/predicate_test.cpp
  services/program_routing/rules/compiler_test.cpp
  services/program_routing/rules/connections_test.cpp)

pyrrox_test(program_routing_store_test LABEL integration FOLDER program_routing SOURCES
  services/program_routing/rules/store_test.cpp)
add_dependencies(program_routing_store_test lock_holder)

pyrrox_test(program_routing_frozen_test LABEL integration FOLDER program_routing SOURCES
  services/program_routing/rules/frozen_policy_test.cpp
  services/program_routing/rules/acceptance_test.cpp
  services/program_routing/rules/journal_test.cpp)

# Carrying the acceptance into the stored journal, and whether the journal's
# kernel still serves the runtime (a running copy of a program as the kernel).
pyrrox_test(program_routing_sync_test LABEL integration FOLDER program_routing SOURCES
  services/program_routing/rules/acceptance_sync_test.cpp)

# The condensed status of the hot application over journals on a temporary
# machine (a running copy of a program as the kernel, a lock held by another
# process).
pyrrox_test(program_routing_status_test LABEL integration FOLDER program_routing SOURCES
  services/program_routing/rules/hot_status_test.cpp)
add_dependencies(program_routing_status_test lock_holder)

# The routing-observation recorder; each test in a process of its own, so
# each starts before the queue exists.
pyrrox_test(program_routing_observation_test LABEL unit FOLDER program_routing SOURCES
  services/program_routing/rules/routing_observation_test.cpp)

# The control-API owner check: verdicts over listeners of a helper process and
# rows added to the simulated tables, each table's bounded read under the fault
# table, and the owner observations.
add_executable(port_listener_probe services/program_routing/rules/port_listener_probe.cpp)
pyrrox_test(program_routing_api_owner_test LABEL integration FOLDER program_routing RESOURCE_LOCK socket_table SOURCES
  services/program_routing/rules/api_owner_test.cpp)
add_dependencies(program_routing_api_owner_test port_listener_probe)

# The proven kernel identity and the confirmation that falls back on it; the
# configured control-API port must stay free meanwhile, hence the lock.
pyrrox_test(program_routing_api_identity_test LABEL integration FOLDER program_routing RESOURCE_LOCK kernel_ports
  SOURCES services/program_routing/rules/api_identity_test.cpp)

# The owner check against the stand-in kernel of a TUN launch (in a probe with
# the machine's elevated environment), v2ray as the VLESS node.
add_executable(api_owner_kernel_probe services/program_routing/rules/api_owner_kernel_probe.cpp)
target_link_libraries(api_owner_kernel_probe PRIVATE test_support all_services GTest::gtest)
pyrrox_test(program_routing_api_owner_kernel_test LABEL integration FOLDER program_routing RESOURCE_LOCK kernel_ports
  SOURCES services/program_routing/rules/api_owner_kernel_test.cpp)
add_dependencies(program_routing_api_owner_kernel_test api_owner_kernel_probe sing-box-kernel resource_binaries)
