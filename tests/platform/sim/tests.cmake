pyrrox_test(sim_fault_test LABEL unit FOLDER sim SOURCES
  platform/sim/fault_table_test.cpp)
pyrrox_test(sim_network_test LABEL unit FOLDER sim SOURCES
  platform/sim/network_test.cpp)
pyrrox_test(sim_notifications_test LABEL unit FOLDER sim SOURCES
  platform/sim/notifications_test.cpp)
pyrrox_test(sim_tcp_table_test LABEL unit FOLDER sim RESOURCE_LOCK socket_table SOURCES
  platform/sim/tcp_table_test.cpp)
pyrrox_test(sim_processes_test LABEL unit FOLDER sim SOURCES
  platform/sim/processes_test.cpp)
pyrrox_test(sim_wininet_test LABEL unit FOLDER sim SOURCES
  platform/sim/wininet_test.cpp)
pyrrox_test(sim_winhttp_test LABEL unit FOLDER sim SOURCES
  platform/sim/winhttp_test.cpp)
pyrrox_test(sim_shell_test LABEL unit FOLDER sim SOURCES
  platform/sim/shell_runas_test.cpp)
pyrrox_test(sim_process_start_record_test LABEL unit FOLDER sim SOURCES
  platform/sim/process_start_record_test.cpp)
pyrrox_test(sim_credentials_test LABEL unit FOLDER sim SOURCES
  platform/sim/credentials_test.cpp
  platform/sim/link_metadata_test.cpp
  platform/sim/file_security_handle_test.cpp)
pyrrox_test(sim_single_instance_test LABEL unit FOLDER sim SOURCES
  platform/sim/single_instance_test.cpp)
pyrrox_test(sim_dialogs_icons_test LABEL unit FOLDER sim SOURCES
  platform/sim/dialogs_icons_test.cpp
  LIBS shell_support)
pyrrox_test(sim_user_folder_files_test LABEL unit FOLDER sim SOURCES
  platform/sim/user_folder_files_test.cpp)
