add_executable(mutex_holder services/network/kill_switch_cleanup/mutex_holder.cpp)
target_link_libraries(mutex_holder PRIVATE platform)
pyrrox_test(kill_switch_cleanup_test LABEL unit FOLDER kill_switch_cleanup SOURCES
  services/network/kill_switch_cleanup/wfp_policy_test.cpp
  services/network/kill_switch_cleanup/wfp_lease_test.cpp
  services/network/kill_switch_cleanup/legacy_firewall_test.cpp)
add_dependencies(kill_switch_cleanup_test mutex_holder)
