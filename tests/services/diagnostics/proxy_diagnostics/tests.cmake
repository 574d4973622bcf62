# The connectivity probe and the budgeted report against HTTPS sites on
# loopback behind a scripted CONNECT proxy, on simulated machines.
pyrrox_test(proxy_diagnostics_test LABEL integration FOLDER proxy_diagnostics SOURCES
  services/diagnostics/proxy_diagnostics/connectivity_probe_test.cpp
  services/diagnostics/proxy_diagnostics/diagnostics_report_test.cpp)

# Through the stand-in kernel's HTTP inbound on the kernel's fixed port (hence
# the lock) and Debian's v2ray as the VLESS node.
# Another program on that port: the run's probes go through nothing.
pyrrox_test(proxy_diagnostics_kernel_test LABEL integration FOLDER proxy_diagnostics RESOURCE_LOCK kernel_ports SOURCES
  services/diagnostics/proxy_diagnostics/stand_in_kernel_probe_test.cpp
  services/diagnostics/proxy_diagnostics/foreign_listener_probe_test.cpp)
add_dependencies(proxy_diagnostics_kernel_test sing-box-kernel port_holder)
