pyrrox_test(diagnostic_redaction_test LABEL unit FOLDER diagnostic_normalizers SOURCES
  services/recording/redaction/proxy_url_redaction_test.cpp
  services/recording/redaction/json_secret_redaction_test.cpp
  services/recording/redaction/diagnostic_value_redaction_test.cpp
  services/recording/redaction/free_text_redaction_test.cpp
  services/recording/redaction/address_rule_test.cpp)
