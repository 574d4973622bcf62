pyrrox_test(thread_test LABEL unit FOLDER foundation SOURCES
  foundation/thread_test.cpp
  foundation/ip_address_test.cpp
  foundation/worker_pool_test.cpp)
# The service endpoint is fixed once per process: these tests rely on each
# test running in a process of its own, as CTest runs them.
pyrrox_test(service_endpoint_test LABEL unit FOLDER foundation SOURCES
  foundation/service_endpoint_test.cpp)
# The diagnostics' endpoint table; its test settings stay for the process.
pyrrox_test(diagnostic_endpoints_test LABEL unit FOLDER foundation SOURCES
  foundation/diagnostic_endpoints_test.cpp)
