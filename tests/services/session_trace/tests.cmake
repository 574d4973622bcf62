pyrrox_test(session_trace_test LABEL unit FOLDER session_trace SOURCES
  services/session_trace/session_operation_log_test.cpp)
