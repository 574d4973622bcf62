pyrrox_test(api_request_test LABEL unit FOLDER api_request SOURCES
  services/account/api_request/native_api_request_test.cpp
  services/account/api_request/request_construction_test.cpp
  services/account/api_request/route_policy_test.cpp
  services/account/api_request/request_deadline_test.cpp
  services/account/api_request/request_context_test.cpp
  services/account/api_request/request_failures_test.cpp
  services/account/api_request/route_attempts_test.cpp)
pyrrox_test(api_request_service_test LABEL integration FOLDER api_request SOURCES
  services/account/api_request/service_requests_test.cpp
  LIBS PkgConfig::HTTPLIB)
pyrrox_test(api_request_failure_client_test LABEL integration FOLDER api_request SOURCES
  services/account/api_request/request_failure_client_test.cpp
  LIBS PkgConfig::HTTPLIB)
# The health stage probes the kernel's fixed ports, and the stand-in kernel
# listens on them: hence the lock.
pyrrox_test(api_request_health_stage_test LABEL integration FOLDER api_request RESOURCE_LOCK kernel_ports SOURCES
  services/account/api_request/request_health_stage_test.cpp)
add_dependencies(api_request_health_stage_test sing-box-kernel)
pyrrox_test(api_request_route_attempts_test LABEL integration FOLDER api_request SOURCES
  services/account/api_request/route_attempts_service_test.cpp
  LIBS PkgConfig::HTTPLIB)
# The proxy route goes through the stand-in kernel's HTTP listener on 22109.
pyrrox_test(api_request_route_fallback_test LABEL integration FOLDER api_request RESOURCE_LOCK kernel_ports SOURCES
  services/account/api_request/route_fallback_kernel_test.cpp
  LIBS PkgConfig::HTTPLIB)
add_dependencies(api_request_route_fallback_test sing-box-kernel)
# The whole call of the page against the fake account service, with doubles
# for the gate, the stages and the kernel's health.
pyrrox_test(api_request_pipeline_test LABEL integration FOLDER api_request SOURCES
  services/account/api_request/native_api_pipeline_test.cpp
  LIBS PkgConfig::HTTPLIB)
