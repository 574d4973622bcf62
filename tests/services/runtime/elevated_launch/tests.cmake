# The elevated recovery child's stand-in: exits as the machine folder tells it.
add_executable(recovery_probe helpers/recovery_probe.cpp)
target_link_libraries(recovery_probe PRIVATE nlohmann_json::nlohmann_json)

# The launch against the probe through the machine's runas and the parent
# check over real processes, on the injected clock.
pyrrox_test(elevated_launch_test LABEL integration FOLDER elevated_launch SOURCES
  services/runtime/elevated_launch/elevated_launch_test.cpp
  services/runtime/elevated_launch/parent_identity_test.cpp)
add_dependencies(elevated_launch_test recovery_probe)
