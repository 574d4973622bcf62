pyrrox_test(ipv6_egress_test LABEL unit FOLDER ipv6_egress SOURCES
  services/network/ipv6_egress/observation_window_test.cpp
  services/network/ipv6_egress/default_routes_test.cpp
  services/network/ipv6_egress/residue_checks_test.cpp
  services/network/ipv6_egress/egress_detection_test.cpp)
