pyrrox_test(cache_clear_purge_test LABEL unit FOLDER cache_clear_purge SOURCES
  services/cache_clear/purge/identity_checked_delete_test.cpp
  services/cache_clear/purge/purge_rounds_test.cpp
  services/cache_clear/purge/user_transaction_test.cpp
  LIBS shell_support)
