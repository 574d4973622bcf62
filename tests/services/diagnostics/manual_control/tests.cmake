# The live routing capture's preparation over written states on temporary
# simulated machines, with a thread starter of the test's; the resume; the
# session start with doubles for the capture, the posture and the live capture.
pyrrox_test(diagnostic_manual_control_test LABEL unit FOLDER diagnostic_manual_control SOURCES
  services/diagnostics/manual_control/capture_preparation_test.cpp
  services/diagnostics/manual_control/capture_resume_test.cpp
  services/diagnostics/manual_control/session_start_test.cpp
  services/diagnostics/manual_control/runtime_context_test.cpp)

# The session probe's capture steps over the real components, one probe process a run.
pyrrox_test(diagnostic_manual_control_probe_test LABEL integration FOLDER diagnostic_manual_control SOURCES
  services/diagnostics/manual_control/capture_probe_test.cpp)
add_dependencies(diagnostic_manual_control_probe_test manual_session_probe)

# The capture steps beside a real proxy connection: one session probe process
# driven on its input, the GUI stand-in, the built host, the stand-in kernel
# and Debian's v2ray on the kernel's fixed ports.
pyrrox_test(diagnostic_manual_control_connection_test LABEL integration FOLDER diagnostic_manual_control
  RESOURCE_LOCK kernel_ports SOURCES services/diagnostics/manual_control/capture_connection_test.cpp
  LIBS residue_support)
add_dependencies(diagnostic_manual_control_connection_test manual_session_probe gui_standin sing-box-kernel
  resource_binaries pyrrox-sim)
