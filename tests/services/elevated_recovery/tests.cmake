# The elevated recovery child's stand-in: exits as the machine folder tells it.
add_executable(recovery_probe helpers/recovery_probe.cpp)
target_link_libraries(recovery_probe PRIVATE nlohmann_json::nlohmann_json)

# The launch against the probe through the machine's runas, the parent check
# over real processes, and installer maintenance's supervision with a real
# installer stand-in, all on the injected clock.
pyrrox_test(elevated_recovery_test LABEL integration FOLDER elevated_recovery SOURCES
  services/elevated_recovery/elevated_launch_test.cpp
  services/elevated_recovery/parent_identity_test.cpp
  services/elevated_recovery/installer_supervision_test.cpp)
add_dependencies(elevated_recovery_test recovery_probe)
