pyrrox_test(document_fetch_test LABEL integration FOLDER document_fetch SOURCES
  services/account/document_fetch/document_fetch_test.cpp
  LIBS PkgConfig::HTTPLIB)
