// The bodies of the program-routing page's dialog, icon, path, program-list,
// save, query, freeze, state, switch and retry commands as the dispatcher calls them: the arguments
// it read handed to the commands of src/commands/program_routing.
#pragma once

#include <string>

#include "app/dispatcher/command_table.h"

namespace pyrrox::app::dispatcher {

Result<std::string> confirm_program_routing_body(CommandCall& call);
Result<std::string> choose_program_path_body(CommandCall& call);
Result<std::string> get_program_icon_body(CommandCall& call);
Result<std::string> inspect_program_path_body(CommandCall& call);
Result<std::string> list_running_programs_body(CommandCall& call);
Result<std::string> list_related_programs_body(CommandCall& call);
Result<std::string> get_program_connections_body(CommandCall& call);
Result<std::string> save_program_routing_body(CommandCall& call);
Result<std::string> query_program_routing_save_body(CommandCall& call);
Result<std::string> freeze_program_routing_target_body(CommandCall& call);
Result<std::string> get_program_routing_state_body(CommandCall& call);
Result<std::string> set_program_routing_enabled_body(CommandCall& call);
Result<std::string> retry_program_routing_body(CommandCall& call);

}  // namespace pyrrox::app::dispatcher
