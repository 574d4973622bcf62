pyrrox_test(thread_test LABEL unit FOLDER foundation SOURCES
  foundation/thread_test.cpp
  foundation/ip_address_test.cpp)
# The service endpoint is fixed once per process; its own program keeps the
# tests that set it apart from every other foundation test.
pyrrox_test(service_endpoint_test LABEL unit FOLDER foundation SOURCES
  foundation/service_endpoint_test.cpp)
