pyrrox_test(system_route_test LABEL unit FOLDER system_route SOURCES
  services/network/system_route/route_journal_test.cpp
  services/network/system_route/journal_rules_test.cpp
  services/network/system_route/adapter_classes_test.cpp
  services/network/system_route/own_tun_and_cache_test.cpp
  services/network/system_route/route_revoke_test.cpp
  services/network/system_route/preservation_archive_test.cpp
  services/network/system_route/synthetic_ipv6_test.cpp
  services/network/system_route/orphaned_tun_routes_test.cpp
  services/network/system_route/route_clearing_test.cpp
  services/network/system_route/default_route_recovery_test.cpp
  services/network/system_route/recovery_journal_test.cpp
  services/network/system_route/physical_baseline_test.cpp
  services/network/system_route/settlement_check_test.cpp
  services/network/system_route/route_baseline_forms_test.cpp)

pyrrox_test(running_kernel_guard_test LABEL integration FOLDER system_route SOURCES
  services/network/system_route/running_kernel_guard_test.cpp)
add_dependencies(running_kernel_guard_test sing-box-kernel)
