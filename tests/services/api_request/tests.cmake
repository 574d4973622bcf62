pyrrox_test(api_request_test LABEL unit FOLDER api_request SOURCES
  services/api_request/native_api_request_test.cpp
  services/api_request/request_construction_test.cpp
  services/api_request/route_policy_test.cpp
  services/api_request/request_deadline_test.cpp
  services/api_request/request_context_test.cpp
  services/api_request/request_failures_test.cpp)
pyrrox_test(api_request_service_test LABEL integration FOLDER api_request SOURCES
  services/api_request/service_requests_test.cpp
  LIBS PkgConfig::HTTPLIB)
pyrrox_test(api_request_failure_client_test LABEL integration FOLDER api_request SOURCES
  services/api_request/request_failure_client_test.cpp
  LIBS PkgConfig::HTTPLIB)
# The health stage probes the kernel's fixed ports, and the stand-in kernel
# listens on them: hence the lock.
pyrrox_test(api_request_health_stage_test LABEL integration FOLDER api_request RESOURCE_LOCK kernel_ports SOURCES
  services/api_request/request_health_stage_test.cpp)
add_dependencies(api_request_health_stage_test sing-box-kernel)
