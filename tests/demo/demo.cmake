# The demo of scripts/run (test-automation builds only): pyrrox-demo, the client
# built for a loopback account service whose address, certificate authority and
# device signing constant are compiled in, with the diagnostics' endpoints of
# the demo's outside world (support/loopback_world.h, on the three ports after
# the service's), and the identity of that service and world, made once per
# build tree in <build>/demo-service/ by make_demo_service
# (PYRROX_DEMO_SERVICE_PORT names its port). scripts/run serves the account
# service and runs demo_world from the same folder; a relaunch of pyrrox-demo
# reaches them again.
if(NOT PYRROX_TEST_AUTOMATION_BUILT)
  return()
endif()

set(PYRROX_DEMO_SERVICE_PORT 22190 CACHE STRING "Port on 127.0.0.1 of the demo's account service (scripts/run)")
if(NOT PYRROX_DEMO_SERVICE_PORT MATCHES "^[1-9][0-9]*$" OR PYRROX_DEMO_SERVICE_PORT GREATER 65532)
  message(FATAL_ERROR "PYRROX_DEMO_SERVICE_PORT must be a port number (below 65533, the world takes the next three): ${PYRROX_DEMO_SERVICE_PORT}")
endif()

add_executable(make_demo_service demo/make_demo_service.cpp)
target_link_libraries(make_demo_service PRIVATE test_support)
# The demo's outside world as a process: the public services' stand-ins, the
# node (v2ray) and a silent node.
add_executable(demo_world demo/demo_world.cpp)
target_link_libraries(demo_world PRIVATE test_support)

set(demo_service_dir ${CMAKE_BINARY_DIR}/demo-service)
# Made once: a changed port or maker makes it again (a new authority, a new constant).
add_custom_command(OUTPUT ${demo_service_dir}/demo_service.h ${demo_service_dir}/ca.pem
    ${demo_service_dir}/server-cert.pem ${demo_service_dir}/server-key.pem ${demo_service_dir}/signing-constant
    ${demo_service_dir}/service-url
  COMMAND make_demo_service ${demo_service_dir} ${PYRROX_DEMO_SERVICE_PORT}
  DEPENDS make_demo_service
  COMMENT "Making the demo's account service identity"
  VERBATIM)
add_custom_target(demo_service DEPENDS ${demo_service_dir}/demo_service.h)

add_executable(pyrrox-demo demo/demo_main.cpp ${demo_service_dir}/demo_service.h)
set_target_properties(pyrrox-demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} ENABLE_EXPORTS ON)
target_include_directories(pyrrox-demo PRIVATE ${demo_service_dir})
target_link_libraries(pyrrox-demo PRIVATE app)
add_dependencies(pyrrox-demo demo_service platform_gtk resource_binaries)
