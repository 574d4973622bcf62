# The embedded front end over the checked-in fixture folder, packed at build
# time by pyrrox-asset-pack; the packer itself as the build runs it. The packed
# fixture is one library, for the tests and the shell probe's --app-context.
add_library(embedded_assets_fixture STATIC)
target_link_libraries(embedded_assets_fixture PUBLIC embedded_assets)
pyrrox_pack_assets(embedded_assets_fixture ${CMAKE_CURRENT_SOURCE_DIR}/services/gui/embedded_assets/fixture fixture_table)
pyrrox_test(embedded_assets_test LABEL unit FOLDER embedded_assets SOURCES
  services/gui/embedded_assets/asset_serving_test.cpp
  services/gui/embedded_assets/asset_pack_test.cpp
  services/gui/embedded_assets/application_scheme_handler_test.cpp
  LIBS asset_pack embedded_assets_fixture)
add_dependencies(embedded_assets_test pyrrox-asset-pack)
# The packed fixture served to real windows: the shell probe with --app-context
# under an X display, one window test at a time.
pyrrox_test(embedded_assets_window_test LABEL integration FOLDER embedded_assets GUI SOURCES
  services/gui/embedded_assets/embedded_assets_window_test.cpp
  LIBS shell_support)
add_dependencies(embedded_assets_window_test shell_probe screen_capture)
