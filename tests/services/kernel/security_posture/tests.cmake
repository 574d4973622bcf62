# The security posture over temporary installation folders, with the digest
# cache driven through its hashing hook.
pyrrox_test(security_posture_test LABEL unit FOLDER security_posture SOURCES
  services/kernel/security_posture/security_posture_test.cpp)
