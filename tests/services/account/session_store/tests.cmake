add_executable(session_probe services/account/session_store/session_probe.cpp)
target_link_libraries(session_probe PRIVATE session_store)
pyrrox_test(session_store_test LABEL unit FOLDER session_store SOURCES
  services/account/session_store/stored_session_test.cpp
  services/account/session_store/session_store_test.cpp
  services/account/session_store/session_commands_test.cpp)
add_dependencies(session_store_test session_probe)
