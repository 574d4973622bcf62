// The bodies of the one-click and manual diagnostics commands as the
// dispatcher calls them: the arguments and states it read handed to src/commands/diagnostics.
#pragma once

#include <string>

#include "app/dispatcher/command_table.h"

namespace pyrrox::app::dispatcher {

Result<std::string> run_full_diagnostics_body(CommandCall& call);
Result<std::string> run_proxy_only_self_test_body(CommandCall& call);
Result<std::string> start_manual_diagnostics_body(CommandCall& call);
Result<std::string> stop_manual_diagnostics_body(CommandCall& call);
Result<std::string> get_manual_diagnostics_state_body(CommandCall& call);
Result<std::string> append_manual_diagnostic_event_body(CommandCall& call);
Result<std::string> open_diagnostic_report_body(CommandCall& call);

}  // namespace pyrrox::app::dispatcher
