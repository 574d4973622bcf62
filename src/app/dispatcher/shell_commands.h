// The bodies of the application shell's small commands: each reads a record
// another part of the system keeps, sets one flag or asks another part to act.
#pragma once

#include "app/dispatcher/command_table.h"

namespace pyrrox::app::dispatcher {

// The program-routing quit bridge: while true the tray hands a quit to the
// front end instead of quitting by itself. Only the command writes it.
bool program_routing_quit_bridge_ready();

// The stored settings {revision, settings}, carried into the runtime intent on the way.
Result<std::string> get_settings_body(CommandCall& call);
Result<std::string> get_device_info_body(CommandCall& call);
Result<std::string> is_process_elevated_body(CommandCall& call);
Result<std::string> elevate_and_relaunch_app_body(CommandCall& call);
// The current deep links' JSON form ([] without); the component's failure text.
Result<std::string> get_current_deep_links_body(CommandCall& call);
Result<std::string> get_startup_recovery_report_body(CommandCall& call);
Result<std::string> get_probe_results_body(CommandCall& call);
Result<std::string> get_cache_clear_status_body(CommandCall& call);
Result<std::string> cache_clear_uses_coordinator_body(CommandCall& call);
Result<std::string> retry_local_startup_body(CommandCall& call);
Result<std::string> set_program_routing_quit_bridge_body(CommandCall& call);
Result<std::string> get_local_startup_status_body(CommandCall& call);
Result<std::string> export_local_startup_report_body(CommandCall& call);
// The security posture of the installation folder, collected on the blocking pool.
Result<std::string> get_security_posture_body(CommandCall& call);

}  // namespace pyrrox::app::dispatcher
