# The scope helpers and allow-list projections of the observation exchange.
pyrrox_test(routing_observer_exchange_test LABEL unit FOLDER routing_observer SOURCES
  services/program_routing/observer/observation_scope_test.cpp
  services/program_routing/observer/observation_projection_test.cpp)

# The observer loop over the process's real observation queue with a double
# behind the manual-diagnostics seam, and the observation report; each test
# in a process of its own, so each starts with a fresh observer state.
pyrrox_test(routing_observer_loop_test LABEL unit FOLDER routing_observer SOURCES
  services/program_routing/observer/routing_observer_test.cpp
  services/program_routing/observer/observation_report_test.cpp)

# The exchange writer in this process, and the collection: the handshake with
# a second observing process, the producer files it refuses, its limits and
# its worker. Each test in a process of its own (one exchange per process).
add_executable(exchange_producer_probe services/program_routing/observer/exchange_producer_probe.cpp)
target_link_libraries(exchange_producer_probe PRIVATE test_support all_services)
pyrrox_test(routing_observer_exchange_io_test LABEL integration FOLDER routing_observer SOURCES
  services/program_routing/observer/observation_exchange_test.cpp
  services/program_routing/observer/exchange_collection_test.cpp)
add_dependencies(routing_observer_exchange_io_test exchange_producer_probe)

# The observer's start, once per process from many threads and after a failed
# start; each test in a process of its own.
pyrrox_test(routing_observer_start_test LABEL integration FOLDER routing_observer SOURCES
  services/program_routing/observer/observer_start_test.cpp)

# The proof of a kernel instance through its control API against a fake
# control API, and the GUI's refresh (a kernel copy listening through
# port_listener_probe).
pyrrox_test(routing_observer_identity_proof_test LABEL integration FOLDER routing_observer SOURCES
  services/program_routing/observer/api_identity_proof_test.cpp)
add_dependencies(routing_observer_identity_proof_test port_listener_probe)
