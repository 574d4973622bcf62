pyrrox_test(manual_diagnostics_test LABEL unit FOLDER manual_diagnostics SOURCES
  services/recording/manual_diagnostics/seam_test.cpp)
