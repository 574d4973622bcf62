pyrrox_test(system_route_legacy_test LABEL unit FOLDER system_route_legacy SOURCES
  services/system_route_legacy/legacy_observations_test.cpp)
target_compile_definitions(system_route_legacy_test PRIVATE
  ROUTE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/../system_route/fixtures")
