# The lookups many diagnostic builders share: pure functions over JSON values
# and texts, and the endpoint hash against the kernel configuration builder.
pyrrox_test(diagnostic_lookups_test LABEL unit FOLDER diagnostic_lookups SOURCES
  services/diagnostics/lookups/runtime_lookups_test.cpp
  services/diagnostics/lookups/rule_helpers_test.cpp
  services/diagnostics/lookups/endpoint_hash_test.cpp)
