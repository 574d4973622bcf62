# The settings commit into the runtime intent, the outbox's wake thread and
# the gate entries they hold, on a simulated machine; a probe commits from a
# second process against the same machine.
add_executable(settings_commit_probe services/control/settings_runtime/settings_commit_probe.cpp)
target_link_libraries(settings_commit_probe PRIVATE test_support settings_runtime)
pyrrox_test(settings_runtime_test LABEL integration FOLDER settings_runtime SOURCES
  services/control/settings_runtime/settings_outbox_test.cpp)
add_dependencies(settings_runtime_test settings_commit_probe)
