# The zero-residue check: whether a simulated machine is back where it was
# before the client touched it, for the tests that take the client through a
# whole connection. Its own test plants a listener on a kernel port, hence the lock.
add_library(residue_support STATIC support/zero_residue.cpp)
target_link_libraries(residue_support PUBLIC test_support all_services)

pyrrox_test(zero_residue_test LABEL integration FOLDER support RESOURCE_LOCK kernel_ports SOURCES
  support/zero_residue_test.cpp
  LIBS residue_support)

# The fake account service and its program form.
pyrrox_test(fake_account_service_test LABEL integration FOLDER support SOURCES
  support/fake_account_service_test.cpp
  LIBS PkgConfig::HTTPLIB)
add_dependencies(fake_account_service_test fake_account_service)

# The redaction sweep of the files and answers a test's client left.
pyrrox_test(redaction_sweep_test LABEL unit FOLDER support SOURCES
  support/redaction_sweep_test.cpp)

# The demo's outside world as the demo client takes it.
pyrrox_test(loopback_world_test LABEL integration FOLDER support SOURCES
  support/loopback_world_test.cpp
  LIBS PkgConfig::HTTPLIB)

# A process held by descriptor, signalled only while it is itself.
pyrrox_test(pinned_process_test LABEL unit FOLDER support SOURCES
  support/pinned_process_test.cpp)

# Which X display a real-window test takes from CTest's allocation.
pyrrox_test(allocated_display_test LABEL unit FOLDER support SOURCES
  support/allocated_display_test.cpp)
