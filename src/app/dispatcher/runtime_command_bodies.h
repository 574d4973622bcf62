// The bodies of the runtime commands as the dispatcher calls them: the
// arguments and states it read handed to the commands of
// src/commands/runtime, whose answer is the redacted runtime view.
#pragma once

#include <string>

#include "app/dispatcher/command_table.h"

namespace pyrrox::app::dispatcher {

// The reader of the argument `programTarget`: the value when it reads as a
// program policy target, else the reader's text.
Result<json::Value> read_program_policy_target(const json::Value& value);

Result<std::string> toggle_runtime_body(CommandCall& call);
Result<std::string> toggle_proxy_body(CommandCall& call);
Result<std::string> connect_tun_body(CommandCall& call);
Result<std::string> disconnect_runtime_body(CommandCall& call);
Result<std::string> switch_node_body(CommandCall& call);
Result<std::string> select_node_body(CommandCall& call);
Result<std::string> get_runtime_state_body(CommandCall& call);

}  // namespace pyrrox::app::dispatcher
