# The emitted state carries the proxy health read on the kernel's fixed ports.
pyrrox_test(runtime_state_emitter_test LABEL unit FOLDER runtime_state_emitter RESOURCE_LOCK kernel_ports SOURCES
  services/control/runtime_state_emitter/runtime_state_emitter_test.cpp)

# The emitter against the built host: the GUI stand-in stages a connect, the
# host runs the stand-in kernel on the kernel's fixed ports.
pyrrox_test(runtime_state_emitter_host_test LABEL integration FOLDER runtime_state_emitter RESOURCE_LOCK kernel_ports
  SOURCES
  services/control/runtime_state_emitter/emitter_with_host_test.cpp)
add_dependencies(runtime_state_emitter_host_test gui_standin sing-box-kernel resource_binaries)
