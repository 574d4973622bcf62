pyrrox_test(traffic_stats_test LABEL integration FOLDER traffic_stats SOURCES
  services/runtime/traffic_stats/traffic_totals_test.cpp
  services/runtime/traffic_stats/traffic_observer_test.cpp)
pyrrox_test(traffic_stats_kernel_test LABEL integration FOLDER traffic_stats RESOURCE_LOCK kernel_ports SOURCES
  services/runtime/traffic_stats/traffic_kernel_test.cpp)
pyrrox_test(traffic_sampler_test LABEL unit FOLDER traffic_stats SOURCES
  services/runtime/traffic_stats/traffic_sampler_test.cpp)
pyrrox_test(traffic_stats_host_test LABEL integration FOLDER traffic_stats RESOURCE_LOCK kernel_ports SOURCES
  services/runtime/traffic_stats/traffic_host_test.cpp
  LIBS residue_support)
add_dependencies(traffic_stats_host_test gui_standin sing-box-kernel resource_binaries)
