pyrrox_test(api_request_test LABEL unit FOLDER api_request SOURCES
  services/api_request/native_api_request_test.cpp
  services/api_request/request_construction_test.cpp
  services/api_request/route_policy_test.cpp)
pyrrox_test(api_request_service_test LABEL integration FOLDER api_request SOURCES
  services/api_request/service_requests_test.cpp
  LIBS PkgConfig::HTTPLIB)
