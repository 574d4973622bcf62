# The stand-in kernel: the built build/binaries/sing-box.exe run as a child
# against temporary folders, Debian's v2ray as the VLESS server; each test in a
# network namespace of its own, since the kernel binds the free ports the test
# picked for it only after it starts.
pyrrox_test(kernel_test LABEL integration FOLDER kernel RESOURCE_LOCK free_ports SOURCES
  kernel/check_test.cpp
  kernel/relay_test.cpp
  kernel/listener_test.cpp
  kernel/router_test.cpp
  kernel/log_test.cpp
  kernel/diagnostic_lines_test.cpp
  kernel/control_api_test.cpp
  kernel/flow_test.cpp
  kernel/remote_rule_set_test.cpp
  kernel/tun_test.cpp
  kernel/tun_routes_test.cpp
  kernel/socks_messages_test.cpp
  LIBS stand_in_kernel)
add_dependencies(kernel_test sing-box-kernel)
