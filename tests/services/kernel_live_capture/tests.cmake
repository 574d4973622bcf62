pyrrox_test(kernel_live_capture_test LABEL unit FOLDER kernel_live_capture SOURCES
  services/kernel_live_capture/diagnostic_state_test.cpp
  services/kernel_live_capture/live_context_test.cpp)
