# The GUI role: the command dispatcher and the shell's start on the recording
# shell.
pyrrox_test(app_shell_test LABEL unit FOLDER app SOURCES
  app/app_shell_test.cpp
  app/shell_commands_test.cpp
  app/startup_gate_test.cpp
  app/main_window_test.cpp
  app/wait_window_test.cpp
  app/startup_view_test.cpp
  app/runtime_state_emitter_start_test.cpp
  app/tray_menu_test.cpp
  app/deep_links_test.cpp
  app/app_setup_test.cpp
  app/gui_profile_test.cpp
  app/gui_process_seams_test.cpp
  app/exit_threads_test.cpp
  app/cache_clear_commands_test.cpp
  LIBS shell_support)
# The dispatcher's commands read the kernel's fixed ports (a document comes
# through its proxy while it listens): each test in a network namespace.
pyrrox_test(dispatcher_test LABEL unit FOLDER app RESOURCE_LOCK kernel_ports SOURCES
  app/dispatcher_test.cpp
  LIBS shell_support)
# The GUI role in a real window under an X display, one window test at a time.
pyrrox_test(app_window_test LABEL integration FOLDER app GUI SOURCES
  app/app_window_test.cpp
  LIBS shell_support)
# The cache clear from the settings page in the real window: the native
# question on the display, answered from the keyboard, and the page's panel.
pyrrox_test(cache_clear_window_test LABEL integration FOLDER app GUI SOURCES
  app/cache_clear_window_test.cpp
  LIBS shell_support)
add_dependencies(cache_clear_window_test pyrrox screen_capture x_window_tool)
# The start after a cache clear in the real window: the operation completed,
# republished, and the main window on its generation.
pyrrox_test(cache_clear_startup_window_test LABEL integration FOLDER app GUI SOURCES
  app/cache_clear_startup_window_test.cpp
  LIBS shell_support)
add_dependencies(cache_clear_startup_window_test pyrrox screen_capture x_window_tool)
# What a user does to a native window on the display: find it, close it, click, read the clipboard.
find_package(X11 REQUIRED)
add_executable(x_window_tool helpers/x_window_tool.cpp)
target_link_libraries(x_window_tool PRIVATE X11::X11 X11::Xtst)
add_dependencies(app_window_test pyrrox screen_capture x_window_tool)
# The manual-session commands from the real window, on a probe-made session.
pyrrox_test(manual_diagnostics_window_test LABEL integration FOLDER app GUI SOURCES
  app/manual_diagnostics_window_test.cpp
  LIBS shell_support)
add_dependencies(manual_diagnostics_window_test pyrrox manual_session_probe)
# Manual recordings started and stopped from the real window while another
# program of the user plants paths and damaged files in the capture's state.
pyrrox_test(manual_capture_files_window_test LABEL integration FOLDER app GUI SOURCES
  app/manual_capture_files_window_test.cpp
  LIBS shell_support)
add_dependencies(manual_capture_files_window_test pyrrox)
# A connect and a disconnect from the real window's page: the pyrrox it runs
# starts the runtime host, which runs the stand-in kernel on the kernel's fixed
# ports (of its own network namespace) against Debian's v2ray.
pyrrox_test(app_connect_window_test LABEL integration FOLDER app GUI SOURCES
  app/app_connect_window_test.cpp
  LIBS shell_support)
add_dependencies(app_connect_window_test pyrrox sing-box-kernel resource_binaries)
# perform_api_request through the dispatcher with everything real behind it
# and the fake account service; its health stage probes the kernel's fixed
# ports, hence the lock.
pyrrox_test(app_api_request_test LABEL integration FOLDER app RESOURCE_LOCK kernel_ports SOURCES
  app/perform_api_request_test.cpp
  LIBS shell_support PkgConfig::HTTPLIB)
# Sign-in, sign-up and the session summary through the dispatcher against the
# fake account service.
pyrrox_test(app_account_session_test LABEL integration FOLDER app SOURCES
  app/account_session_commands_test.cpp
  LIBS shell_support PkgConfig::HTTPLIB)
# Nodes from the real window's page: two v2ray servers, a selection, a connect,
# a switch while connected, TUN from the settings, no residue; on the
# kernel's fixed ports of its own network namespace.
pyrrox_test(app_node_switch_window_test LABEL integration FOLDER app GUI SOURCES
  app/app_node_switch_window_test.cpp
  LIBS shell_support residue_support)
add_dependencies(app_node_switch_window_test pyrrox sing-box-kernel resource_binaries)
