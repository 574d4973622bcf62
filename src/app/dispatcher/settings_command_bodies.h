// The bodies of the settings and node-list commands as the dispatcher calls
// them, with the readers of their record arguments: the node list (at most
// 10,000 nodes) and the settings patch.
#pragma once

#include <string>

#include "app/dispatcher/command_table.h"

namespace pyrrox::app::dispatcher {

// The argument readers: the value when it reads, else the reader's text.
Result<json::Value> read_node_list_argument(const json::Value& value);
Result<json::Value> read_settings_patch_argument(const json::Value& value);

Result<std::string> apply_nodes_body(CommandCall& call);
Result<std::string> commit_settings_body(CommandCall& call);
Result<std::string> save_app_settings_body(CommandCall& call);
Result<std::string> save_request_rules_body(CommandCall& call);

}  // namespace pyrrox::app::dispatcher
