pyrrox_test(runtime_state_values_test LABEL unit FOLDER runtime_state SOURCES
  runtime_state/persisted_state_test.cpp
  runtime_state/value_forms_test.cpp)
