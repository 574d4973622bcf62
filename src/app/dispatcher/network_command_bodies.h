// The bodies of the recovery, snapshot, node-quality and network-check
// commands as the dispatcher calls them: the arguments and states it read
// handed to the commands of src/commands/runtime and src/commands/settings.
#pragma once

#include <string>

#include "app/dispatcher/command_table.h"

namespace pyrrox::app::dispatcher {

// The reader of the argument `request` of `probe_node_quality`.
Result<json::Value> read_node_quality_probe_request(const json::Value& value);

Result<std::string> recover_network_body(CommandCall& call);
Result<std::string> clear_runtime_residue_body(CommandCall& call);
Result<std::string> get_request_rules_body(CommandCall& call);
Result<std::string> get_traffic_snapshot_body(CommandCall& call);
Result<std::string> get_dns_debug_snapshot_body(CommandCall& call);
Result<std::string> list_node_quality_body(CommandCall& call);
Result<std::string> probe_node_quality_body(CommandCall& call);
Result<std::string> run_proxy_diagnostics_body(CommandCall& call);
Result<std::string> resolve_domain_system_body(CommandCall& call);
Result<std::string> ensure_startup_recovery_ready_body(CommandCall& call);
Result<std::string> detect_ipv6_egress_body(CommandCall& call);

}  // namespace pyrrox::app::dispatcher
