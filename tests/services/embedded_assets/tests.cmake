# The embedded front end over the checked-in fixture folder, packed at build
# time by pyrrox-asset-pack; the packer itself as the build runs it.
set(ASSET_FIXTURE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/services/embedded_assets/fixture)
pyrrox_test(embedded_assets_test LABEL unit FOLDER embedded_assets SOURCES
  services/embedded_assets/asset_serving_test.cpp
  services/embedded_assets/asset_pack_test.cpp
  LIBS asset_pack)
pyrrox_pack_assets(embedded_assets_test ${ASSET_FIXTURE_DIR} fixture_table)
add_dependencies(embedded_assets_test pyrrox-asset-pack)
target_compile_definitions(embedded_assets_test PRIVATE
  PYRROX_ASSET_FIXTURE_DIR="${ASSET_FIXTURE_DIR}"
  PYRROX_ASSET_FIXTURE_TABLE="${CMAKE_CURRENT_BINARY_DIR}/fixture_table.cpp"
  PYRROX_ASSET_PACK_TOOL="$<TARGET_FILE:pyrrox-asset-pack>")
