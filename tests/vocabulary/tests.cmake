pyrrox_test(vocabulary_test LABEL unit FOLDER vocabulary SOURCES
  vocabulary/error_code_test.cpp
  vocabulary/utf8_lossy_test.cpp)
