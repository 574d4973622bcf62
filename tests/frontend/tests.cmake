# The front end (frontend/), label frontend: its vitest tests, the asset table
# the client embeds, and the browser layer (Debian's chromium driven by
# playwright-core over the client's own asset table and policy, with the fake
# account service standing at the build's service address). A tree without
# the front end (PYRROX_FRONTEND=OFF) has none of them.
if(NOT PYRROX_FRONTEND)
  return()
endif()
add_executable(frontend_server helpers/frontend_server.cpp)
target_link_libraries(frontend_server PRIVATE embedded_assets app_context PkgConfig::HTTPLIB Threads::Threads)

pyrrox_test(frontend_asset_table_test LABEL unit FOLDER frontend SOURCES frontend/asset_table_test.cpp)
add_dependencies(frontend_asset_table_test frontend_dist)

add_test(NAME Frontend.Vitest COMMAND ${PYRROX_NPM} test --silent
  WORKING_DIRECTORY ${PYRROX_FRONTEND_SOURCE_DIR})
# Both are among the longest tests: on a fresh tree (no timings yet) they start first.
set_tests_properties(Frontend.Vitest PROPERTIES LABELS "unit;frontend" TIMEOUT 300 COST 300
  ENVIRONMENT PYRROX_TEST_NAME=Frontend.Vitest)

add_test(NAME Frontend.Browser COMMAND ${PYRROX_NODE} ${PYRROX_FRONTEND_SOURCE_DIR}/browser/run.mjs
  --server $<TARGET_FILE:frontend_server> --account-service $<TARGET_FILE:fake_account_service>
  --api-base ${PYRROX_API_BASE_URL} --out ${CMAKE_BINARY_DIR}/frontend/screenshots
  WORKING_DIRECTORY ${PYRROX_FRONTEND_SOURCE_DIR})
set_tests_properties(Frontend.Browser PROPERTIES LABELS "integration;frontend" TIMEOUT 300 COST 500
  ENVIRONMENT PYRROX_TEST_NAME=Frontend.Browser)
