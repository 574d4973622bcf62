pyrrox_test(cache_clear_progress_test LABEL unit FOLDER cache_clear_progress SOURCES
  services/cache_clear/progress/stage_deadline_test.cpp
  services/cache_clear/progress/cache_clear_evidence_test.cpp
  services/cache_clear/progress/publication_test.cpp
  LIBS shell_support diagnostic_evidence)
