# The kernel diagnostic log capture of the GUI process: start and finish over
# written states on temporary simulated machines, owners behind a seam.
pyrrox_test(diagnostic_kernel_capture_test LABEL integration FOLDER diagnostic_kernel_capture SOURCES
  services/diagnostics/kernel_capture/capture_start_finish_test.cpp
  services/diagnostics/kernel_capture/core_identity_test.cpp
  services/diagnostics/kernel_capture/process_identity_checks_test.cpp
  services/diagnostics/kernel_capture/connections_sampler_test.cpp
  services/diagnostics/kernel_capture/log_text_classifiers_test.cpp
  services/diagnostics/kernel_capture/log_chunk_handler_test.cpp
  services/diagnostics/kernel_capture/log_stream_reader_test.cpp
  services/diagnostics/kernel_capture/live_capture_worker_test.cpp)
add_dependencies(diagnostic_kernel_capture_test lock_holder)

# For a reviewer and the connection test: capture start and finish, the
# running kernel's identity and the context readers, one verb a line. Beside
# the binaries folder, so that it finds the kernel the host starts.
add_executable(capture_probe helpers/capture_probe.cpp)
target_link_libraries(capture_probe PRIVATE diagnostic_kernel_capture)
set_target_properties(capture_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# A capture beside a real proxy connection: the capture probe, the GUI
# stand-in, the built host, the stand-in kernel and v2ray on the kernel's fixed ports.
pyrrox_test(diagnostic_kernel_capture_connection_test LABEL integration FOLDER diagnostic_kernel_capture
  RESOURCE_LOCK kernel_ports SOURCES services/diagnostics/kernel_capture/capture_connection_test.cpp
  LIBS residue_support)
add_dependencies(diagnostic_kernel_capture_connection_test capture_probe gui_standin sing-box-kernel resource_binaries
  pyrrox-sim)

# For a reviewer and the live capture's connection test: the worker with a
# manual session of its own, and the classifiers of its rows.
add_executable(live_capture_probe helpers/live_capture_probe.cpp)
target_link_libraries(live_capture_probe PRIVATE diagnostic_kernel_capture)
set_target_properties(live_capture_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The live capture beside a real TUN connection: the live capture probe, the
# GUI stand-in, the built host, the stand-in kernel with its flow channel and
# Debian's v2ray, on the kernel's fixed ports.
pyrrox_test(diagnostic_live_capture_connection_test LABEL integration FOLDER diagnostic_kernel_capture
  RESOURCE_LOCK kernel_ports SOURCES services/diagnostics/kernel_capture/live_capture_connection_test.cpp
  LIBS residue_support)
add_dependencies(diagnostic_live_capture_connection_test live_capture_probe gui_standin sing-box-kernel
  resource_binaries pyrrox-sim)
