pyrrox_test(thread_test LABEL unit FOLDER foundation SOURCES
  foundation/thread_test.cpp
  foundation/ip_address_test.cpp)
