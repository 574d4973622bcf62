pyrrox_test(kernel_live_capture_test LABEL unit FOLDER kernel_live_capture SOURCES
  services/kernel/live_capture/diagnostic_state_test.cpp
  services/kernel/live_capture/live_context_test.cpp
  services/kernel/live_capture/capture_context_test.cpp
  services/kernel/live_capture/capture_state_test.cpp)
