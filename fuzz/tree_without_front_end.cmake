# The fuzz build's tree needs no front end (CTest: fuzz_build.tree_without_front_end).
# Configures a scratch tree as scripts/fuzz does, without the front end and with
# node and npm named where there are none, and checks that configuring needs
# neither, that no command that builds the fuzz targets runs either (so nothing
# asks the npm registry), and that the client embeds the one page saying the
# interface is not built.
#   cmake -DSOURCE=<source folder> -DTREE=<scratch folder> -DCXX=<compiler> -DNINJA=<ninja> -P <this file>
file(REMOVE_RECURSE "${TREE}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${TREE}" -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA}
    -DCMAKE_CXX_COMPILER=${CXX} -DPYRROX_FRONTEND=OFF
    -DPYRROX_NODE=${TREE}/no-such-node -DPYRROX_NPM=${TREE}/no-such-npm
  RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring a tree without the front end failed:\n${output}")
endif()

execute_process(COMMAND "${NINJA}" -C "${TREE}" -t commands fuzz_targets
  RESULT_VARIABLE listed OUTPUT_VARIABLE commands ERROR_VARIABLE output)
if(NOT listed EQUAL 0 OR commands STREQUAL "")
  message(FATAL_ERROR "ninja listed no commands for fuzz_targets:\n${output}")
endif()
string(REGEX MATCHALL "[^\n]*(no-such-node|no-such-npm|[ /]npm |[ /]node |\n(npm|node) )[^\n]*" front_end_steps
  "\n${commands}")
if(front_end_steps)
  list(JOIN front_end_steps "\n" shown)
  message(FATAL_ERROR "building the fuzz targets runs node or npm:\n${shown}")
endif()

file(READ "${TREE}/frontend/embedded-folder.txt" embedded)
if(NOT embedded STREQUAL "${SOURCE}/tools/asset_pack/front_end_not_built")
  message(FATAL_ERROR "the tree without the front end embeds ${embedded}")
endif()
file(READ "${embedded}/index.html" page)
string(FIND "${page}" "The user interface is not available in this build" says)
if(says EQUAL -1)
  message(FATAL_ERROR "${embedded}/index.html does not say that the interface is not built")
endif()
file(REMOVE_RECURSE "${TREE}")
message(STATUS "the fuzz targets build without the front end")
