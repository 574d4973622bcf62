pyrrox_test(cache_clear_operation_test LABEL unit FOLDER cache_clear_operation SOURCES
  services/cache_clear/operation/worker_context_test.cpp)
pyrrox_test(cache_clear_confirm_test LABEL unit FOLDER cache_clear_operation SOURCES
  services/cache_clear/operation/confirm_dialog_test.cpp
  services/cache_clear/operation/start_worker_test.cpp
  services/cache_clear/operation/begin_cache_clear_test.cpp
  services/cache_clear/operation/worker_guard_test.cpp
  LIBS shell_support)
# The operation's record, inspection and sequence against written stores on
# the recording shell and a fake clock, the network and restart steps scripted.
pyrrox_test(cache_clear_sequence_test LABEL unit FOLDER cache_clear_operation SOURCES
  services/cache_clear/operation/create_operation_test.cpp
  services/cache_clear/operation/inspection_test.cpp
  services/cache_clear/operation/run_sequence_test.cpp
  LIBS shell_support)
# A whole cache clear against the real components: the GUI stand-in, the
# built host, the stand-in kernel and Debian's v2ray, the elevated child
# started by the machine's runas; run alone on the kernel's fixed ports.
pyrrox_test(cache_clear_end_to_end_test LABEL integration FOLDER cache_clear_operation RESOURCE_LOCK kernel_ports
  RUN_SERIAL SOURCES
  services/cache_clear/operation/cache_clear_end_to_end_test.cpp
  LIBS residue_support)
add_dependencies(cache_clear_end_to_end_test gui_standin sing-box-kernel resource_binaries)
