# The guarded control-API requests against a scripted control API on
# 127.0.0.1, the owner check over scripted operations, and the observations;
# each test in a process of its own (one observation queue each).
pyrrox_test(program_routing_hot_control_api_test LABEL integration FOLDER program_routing_hot SOURCES
  services/program_routing/hot/control_api_test.cpp)
# The mode step and the old-flow clean-up against a scripted control API
# that keeps a mode and connections, over the files of a temporary machine;
# each test in a process of its own (one observation queue each).
pyrrox_test(program_routing_hot_mode_switch_test LABEL integration FOLDER program_routing_hot SOURCES
  services/program_routing/hot/mode_switch_test.cpp)
# The mode step against the stand-in kernel of a TUN launch (in a probe with
# the machine's elevated environment and the kernel's flow channel), v2ray as
# the VLESS node.
add_executable(mode_switch_kernel_probe services/program_routing/hot/mode_switch_kernel_probe.cpp)
target_link_libraries(mode_switch_kernel_probe PRIVATE test_support all_services GTest::gtest)
pyrrox_test(program_routing_hot_mode_switch_kernel_test LABEL integration FOLDER program_routing_hot
  RESOURCE_LOCK kernel_ports SOURCES services/program_routing/hot/mode_switch_kernel_test.cpp)
add_dependencies(program_routing_hot_mode_switch_kernel_test mode_switch_kernel_probe sing-box-kernel resource_binaries)
# The content step over the journal of a launch's rule source on a temporary
# machine, the kernel's revalidations played by the test; each test in a
# process of its own (one observation queue each).
pyrrox_test(program_routing_hot_content_step_test LABEL integration FOLDER program_routing_hot SOURCES
  services/program_routing/hot/content_step_test.cpp)
# The rebuild rounds against a scripted control API that keeps a mode and
# connections, over the files of a temporary machine; each test in a process
# of its own (one observation queue each).
pyrrox_test(program_routing_hot_rebuild_rounds_test LABEL integration FOLDER program_routing_hot SOURCES
  services/program_routing/hot/rebuild_rounds_test.cpp)
add_dependencies(program_routing_hot_rebuild_rounds_test lock_holder)
# The rebuild freeze against a scripted control API that lists connections,
# over the journal, control and frozen rule sets of a temporary machine; the
# snapshot parser and the changed-rule comparison as tables. Each test in a
# process of its own (one observation queue each).
pyrrox_test(program_routing_hot_rebuild_freeze_test LABEL integration FOLDER program_routing_hot SOURCES
  services/program_routing/hot/rebuild_freeze_test.cpp)
# The rebuild selection: path matching and selection tables, the recording
# and one selection step over the files of a temporary machine; each test in
# a process of its own (one observation queue each).
pyrrox_test(program_routing_hot_rebuild_selection_test LABEL integration FOLDER program_routing_hot SOURCES
  services/program_routing/hot/rebuild_selection_test.cpp)
# The content step and the rebuild rounds against the stand-in kernel of a
# TUN launch (in a probe with the machine's elevated environment and the
# kernel's flow channel), its own revalidations of the launch's rule source
# acknowledging each stage, v2ray as the VLESS node.
add_executable(publication_kernel_probe services/program_routing/hot/publication_kernel_probe.cpp)
target_link_libraries(publication_kernel_probe PRIVATE test_support all_services GTest::gtest)
pyrrox_test(program_routing_hot_publication_kernel_test LABEL integration FOLDER program_routing_hot
  RESOURCE_LOCK kernel_ports SOURCES services/program_routing/hot/publication_kernel_test.cpp)
add_dependencies(program_routing_hot_publication_kernel_test publication_kernel_probe sing-box-kernel resource_binaries)
# The program-rule publisher's passes over scripted steps on a fake clock,
# with the real rule-source listener on 127.0.0.1 and the machine's DPAPI on a
# temporary machine; each test in a process of its own (one rule-source slot
# each).
pyrrox_test(program_routing_hot_hot_worker_test LABEL integration FOLDER program_routing_hot SOURCES
  services/program_routing/hot/hot_worker_test.cpp)
# The publisher end to end: the GUI stand-in saving program rules through the
# page's save command, the built host and its publisher thread, the stand-in
# kernel from the build's binaries folder with its flow channel, Debian's v2ray;
# on the kernel's fixed ports, in a network namespace of its own.
pyrrox_test(program_routing_hot_end_to_end_test LABEL integration FOLDER program_routing_hot RESOURCE_LOCK kernel_ports
  SOURCES services/program_routing/hot/hot_end_to_end_test.cpp
  LIBS residue_support)
add_dependencies(program_routing_hot_end_to_end_test gui_standin sing-box-kernel resource_binaries)
