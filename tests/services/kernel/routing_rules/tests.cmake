pyrrox_test(routing_rules_test LABEL unit FOLDER routing_rules SOURCES
  services/kernel/routing_rules/rule_strings_test.cpp
  services/kernel/routing_rules/normalize_bundle_test.cpp
  services/kernel/routing_rules/compiled_route_rules_test.cpp)
pyrrox_test(routing_rules_store_test LABEL integration FOLDER routing_rules SOURCES
  services/kernel/routing_rules/rules_store_test.cpp
  LIBS PkgConfig::HTTPLIB)
