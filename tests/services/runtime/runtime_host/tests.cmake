# The least stand-in for the GUI's runtime commands, built beside pyrrox as the
# GUI's own executable would be (launcher, parent and host are one executable).
add_executable(gui_standin helpers/gui_standin.cpp)
target_link_libraries(gui_standin PRIVATE app commands runtime_host settings sealed_store vless_parser cache_clear_operation
  shell_support)
set_target_properties(gui_standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

pyrrox_test(runtime_host_test LABEL unit FOLDER runtime_host SOURCES
  services/runtime/runtime_host/host_launch_test.cpp
  services/runtime/runtime_host/host_run_test.cpp)

# Real hosts: their runtime stop waits for the fixed local ports to be released, hence the lock.
pyrrox_test(runtime_host_process_test LABEL integration FOLDER runtime_host RESOURCE_LOCK kernel_ports SOURCES
  services/runtime/runtime_host/host_command_line_test.cpp
  services/runtime/runtime_host/gui_standin_test.cpp)
add_dependencies(runtime_host_process_test gui_standin)

# The connect's planning steps on the runtime state: the node's DNS plan and
# the routing rules, each against a temporary machine's files.
pyrrox_test(runtime_host_plan_test LABEL unit FOLDER runtime_host SOURCES
  services/runtime/runtime_host/node_connect_dns_test.cpp
  services/runtime/runtime_host/routing_rules_apply_test.cpp)

# The runtime host end to end: the GUI stand-in, the built host, the stand-in
# kernel from the build's binaries folder and Debian's v2ray, on the kernel's
# fixed ports; one machine per scenario, each in a network namespace of its own
# (so beside other tests: its waits are bounded generously, never timed).
pyrrox_test(runtime_host_end_to_end_test LABEL integration FOLDER runtime_host RESOURCE_LOCK kernel_ports
  SOURCES
  services/runtime/runtime_host/end_to_end_test.cpp
  LIBS residue_support)
add_dependencies(runtime_host_end_to_end_test gui_standin sing-box-kernel resource_binaries)
# The kernel signalled from outside (TERM, KILL, STOP then CONT) while
# connected, in the stop and during a connect, in proxy and TUN mode with
# both adapter lifetimes; the machine back after the user disconnects.
pyrrox_test(runtime_host_kernel_faults_test LABEL integration FOLDER runtime_host RESOURCE_LOCK kernel_ports
  SOURCES
  services/runtime/runtime_host/kernel_faults_test.cpp
  LIBS residue_support)
add_dependencies(runtime_host_kernel_faults_test gui_standin sing-box-kernel resource_binaries)
# The validation evidence of a runtime the stand-in connected, and the host's
# "validation.runtime.ready" in a session the probe created before.
pyrrox_test(manual_evidence_end_to_end_test LABEL integration FOLDER runtime_host RESOURCE_LOCK kernel_ports
  SOURCES services/runtime/runtime_host/manual_evidence_end_to_end_test.cpp
  LIBS residue_support)
add_dependencies(manual_evidence_end_to_end_test gui_standin sing-box-kernel resource_binaries manual_session_probe)
# Damaged and foreign files of the user's roaming folder planted while a runtime
# is connected or after it was killed, and a disconnect staged while a failing
# host leaves: the same real processes and fixed ports as the end-to-end test.
pyrrox_test(runtime_host_hostile_files_test LABEL integration FOLDER runtime_host RESOURCE_LOCK kernel_ports
  SOURCES
  services/runtime/runtime_host/hostile_files_test.cpp
  LIBS residue_support)
add_dependencies(runtime_host_hostile_files_test gui_standin sing-box-kernel resource_binaries)
# Links and pipes planted at the paths the host reads and writes: the same
# real processes and fixed ports as the end-to-end test.
pyrrox_test(runtime_host_planted_links_test LABEL integration FOLDER runtime_host RESOURCE_LOCK kernel_ports
  SOURCES
  services/runtime/runtime_host/planted_links_test.cpp
  LIBS residue_support)
add_dependencies(runtime_host_planted_links_test gui_standin sing-box-kernel resource_binaries)
# Files of the client's own made unusable before a connect (links, pipes, second
# names, garbage): set aside, reported, and the connect goes on; the same real
# processes and fixed ports as the end-to-end test.
pyrrox_test(runtime_host_damaged_files_test LABEL integration FOLDER runtime_host RESOURCE_LOCK kernel_ports
  SOURCES
  services/runtime/runtime_host/damaged_files_test.cpp
  LIBS residue_support)
add_dependencies(runtime_host_damaged_files_test gui_standin sing-box-kernel resource_binaries)
# Records forged by another program of the user on a machine that also holds
# what other programs and the administrator made: nothing of theirs changes.
pyrrox_test(runtime_host_forged_records_test LABEL integration FOLDER runtime_host RESOURCE_LOCK kernel_ports
  SOURCES
  services/runtime/runtime_host/forged_records_test.cpp
  LIBS residue_support)
add_dependencies(runtime_host_forged_records_test gui_standin sing-box-kernel resource_binaries pyrrox-sim)
# A manual diagnostics session the probe creates, recorded into by the GUI
# stand-in and the host it starts: the same real processes and fixed ports.
pyrrox_test(runtime_host_manual_session_test LABEL integration FOLDER runtime_host RESOURCE_LOCK kernel_ports
  SOURCES
  services/runtime/runtime_host/manual_session_end_to_end_test.cpp
  LIBS residue_support)
add_dependencies(runtime_host_manual_session_test gui_standin sing-box-kernel resource_binaries manual_session_probe)
# Route journals forged with the live table's fingerprints and images, met by
# the built host at a connect and by the GUI stand-in after a host that ended:
# the same real processes and fixed ports as the end-to-end test.
pyrrox_test(runtime_host_forged_route_journal_test LABEL integration FOLDER runtime_host RESOURCE_LOCK kernel_ports
  SOURCES
  services/runtime/runtime_host/forged_route_journal_test.cpp
  LIBS residue_support)
add_dependencies(runtime_host_forged_route_journal_test gui_standin sing-box-kernel resource_binaries)
