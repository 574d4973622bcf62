# The runtime host's supervision of a running runtime: the listener rule and
# its cross-check on an injected clock with fake probes.
pyrrox_test(listener_supervision_test LABEL unit FOLDER runtime_supervision SOURCES
  services/runtime/runtime_supervision/listener_supervision_test.cpp)

# The same against the built stand-in kernel on the fixed local ports, hence the lock.
pyrrox_test(listener_stand_in_test LABEL integration FOLDER runtime_supervision RESOURCE_LOCK kernel_ports SOURCES
  services/runtime/runtime_supervision/listener_stand_in_test.cpp)
add_dependencies(listener_stand_in_test sing-box-kernel)

# The network change handling on temporary machines with a watch of its own.
pyrrox_test(network_change_test LABEL unit FOLDER runtime_supervision SOURCES
  services/runtime/runtime_supervision/network_change_test.cpp)
