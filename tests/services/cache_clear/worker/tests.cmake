pyrrox_test(cache_clear_worker_test LABEL unit FOLDER cache_clear_worker SOURCES
  services/cache_clear/worker/set_cache_clear_phase_test.cpp
  services/cache_clear/worker/record_network_snapshot_test.cpp
  services/cache_clear/worker/profile_switch_test.cpp
  services/cache_clear/worker/restart_request_test.cpp
  services/cache_clear/worker/restart_stage_test.cpp
  services/cache_clear/worker/webview_inventory_test.cpp
  LIBS shell_support)
# The cache-clear worker's steps: the process inventory over real processes
# and crafted buffers, the live owner of a profile folder among staged
# process chains, the network quiescence and recovery on the temporary
# machine and the injected clock.
pyrrox_test(cache_clear_inventory_test LABEL integration FOLDER cache_clear_worker SOURCES
  services/cache_clear/worker/process_inventory_test.cpp
  services/cache_clear/worker/live_profile_owner_test.cpp
  services/cache_clear/worker/process_command_line_test.cpp
  services/cache_clear/worker/recovery_failure_test.cpp
  services/cache_clear/worker/elevated_recovery_receipt_test.cpp)
add_dependencies(cache_clear_inventory_test process_chain)
# The decision on the temporary machine; a stranger on the kernel's ports must
# be the test's own, so each test runs in a network namespace of its own.
pyrrox_test(cache_clear_quiescence_test LABEL integration FOLDER cache_clear_worker RESOURCE_LOCK kernel_ports SOURCES
  services/cache_clear/worker/network_quiescence_test.cpp
  services/cache_clear/worker/network_recovery_test.cpp)
add_dependencies(cache_clear_quiescence_test lock_holder)
# Against the real components: the GUI stand-in, the built host, the stand-in
# kernel and Debian's v2ray on the kernel's fixed ports, run alone.
pyrrox_test(cache_clear_recovery_end_to_end_test LABEL integration FOLDER cache_clear_worker RESOURCE_LOCK kernel_ports
  RUN_SERIAL SOURCES
  services/cache_clear/worker/network_recovery_end_to_end_test.cpp
  LIBS residue_support)
add_dependencies(cache_clear_recovery_end_to_end_test gui_standin sing-box-kernel resource_binaries)
pyrrox_test(cache_clear_sign_out_test LABEL unit FOLDER cache_clear_worker SOURCES
  services/cache_clear/worker/auth_drain_test.cpp
  services/cache_clear/worker/session_sign_out_test.cpp
  services/cache_clear/worker/operation_records_test.cpp
  services/cache_clear/worker/program_routing_reset_test.cpp
  services/cache_clear/worker/sign_out_stage_test.cpp
  services/cache_clear/worker/program_routing_stage_test.cpp)
pyrrox_test(cache_clear_reset_gui_test LABEL integration FOLDER cache_clear_worker SOURCES
  services/cache_clear/worker/program_routing_reset_gui_test.cpp)
add_dependencies(cache_clear_reset_gui_test gui_standin)
# The inventory and the restart of a real WebKitGTK window, one window test at a time.
pyrrox_test(cache_clear_webview_window_test LABEL integration FOLDER cache_clear_worker GUI
  SOURCES services/cache_clear/worker/webview_window_test.cpp
  LIBS shell_support)
add_dependencies(cache_clear_tests shell_probe screen_capture x_window_tool)
