# The kernel diagnostic log capture of the GUI process: start and finish over
# written states on temporary simulated machines, owners behind a seam.
pyrrox_test(diagnostic_kernel_capture_test LABEL integration FOLDER diagnostic_kernel_capture SOURCES
  services/diagnostics/kernel_capture/capture_start_finish_test.cpp
  services/diagnostics/kernel_capture/core_identity_test.cpp)
add_dependencies(diagnostic_kernel_capture_test lock_holder)
