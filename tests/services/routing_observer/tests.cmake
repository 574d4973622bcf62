# The scope helpers and allow-list projections of the observation exchange.
pyrrox_test(routing_observer_exchange_test LABEL unit FOLDER routing_observer SOURCES
  services/routing_observer/observation_scope_test.cpp
  services/routing_observer/observation_projection_test.cpp)

# The observer loop over the process's real observation queue with a double
# behind the manual-diagnostics seam, and the observation report; each test
# in a process of its own, so each starts with a fresh observer state.
pyrrox_test(routing_observer_loop_test LABEL unit FOLDER routing_observer SOURCES
  services/routing_observer/routing_observer_test.cpp
  services/routing_observer/observation_report_test.cpp)
