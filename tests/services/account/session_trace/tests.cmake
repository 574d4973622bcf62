pyrrox_test(session_trace_test LABEL unit FOLDER session_trace SOURCES
  services/account/session_trace/session_operation_log_test.cpp)
