pyrrox_test(account_session_test LABEL unit FOLDER account_session SOURCES
  services/account/account_session/session_trace_section_test.cpp
  services/account/account_session/session_security_gate_test.cpp
  services/account/account_session/device_context_test.cpp
  services/account/account_session/session_commit_test.cpp
  services/account/account_session/device_signing_test.cpp)
pyrrox_test(account_session_request_test LABEL integration FOLDER account_session SOURCES
  services/account/account_session/account_service_request_test.cpp
  services/account/account_session/account_login_test.cpp
  services/account/account_session/device_session_test.cpp
  LIBS PkgConfig::HTTPLIB)
