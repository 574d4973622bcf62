/*
 * Connects recovery, snapshot, node-quality and network-check commands to the dispatcher's common
 * signature. Most bodies only unpack arguments and states and return the command's text unchanged,
 * so that text must already be JSON. The node-quality bodies also convert their input: a profile
 * name becomes an enumeration value, and a probe request is parsed once as a check and again for
 * use.
 */
#include "app/dispatcher/network_command_bodies.h"

#include "commands/runtime/recovery_commands.h"
#include "commands/settings/ipv6_egress_command.h"
#include "commands/settings/network_check_commands.h"
#include "commands/settings/node_quality_commands.h"
#include "commands/settings/request_rules_commands.h"
#include "commands/settings/snapshot_commands.h"
#include "foundation/json/enumeration.h"

namespace pyrrox::app::dispatcher {
namespace {

namespace settings_commands = commands::settings;

// Throws if the slot is missing or holds another kind, which the entry routine treats as a panic,
// not a failure text. The reference lives as long as the call's arguments.
const std::string& text_arg(const CommandCall& call, std::size_t index) {
    return std::get<std::string>(call.args.at(index));
}

}  // namespace

// Parses only to reject a bad request while arguments are being read, then hands back the original
// JSON, which the probe body parses again. The namespace qualifier matters: without it the
// function would call itself.
Result<json::Value> read_node_quality_probe_request(const json::Value& value) {
    auto read = settings_commands::read_node_quality_probe_request(value);
    if (!read) return read.failure();
    return value;
}

Result<std::string> recover_network_body(CommandCall& call) {
    return commands::runtime::recover_network(call.app, text_arg(call, 0));
}

// The row must list the shared and process states, as both are dereferenced unchecked.
Result<std::string> clear_runtime_residue_body(CommandCall& call) {
    return commands::runtime::clear_runtime_residue(call.app, *call.states.shared, *call.states.process);
}

Result<std::string> get_request_rules_body(CommandCall&) { return settings_commands::get_request_rules(); }

Result<std::string> get_traffic_snapshot_body(CommandCall&) { return settings_commands::get_traffic_snapshot(); }

Result<std::string> get_dns_debug_snapshot_body(CommandCall&) { return settings_commands::get_dns_debug_snapshot(); }

Result<std::string> list_node_quality_body(CommandCall& call) {
    std::optional<settings::NetworkProfile> profile;
    // Anything but text leaves the profile empty, yet the slot itself must exist, since `at`
    // throws on an empty list.
    if (const auto* name = std::get_if<std::string>(&call.args.at(0))) {
        // The name is wrapped as a JSON string so the enumeration's own JSON reader decides which
        // names are valid.
        auto read = json::kind::Enum<settings::NetworkProfile>::from_value(json::Value(*name));
        // The reader's failure is reduced to its text and raised again as a command failure.
        if (!read) return fail(std::move(read).failure().text());
        profile = *read;
    }
    return settings_commands::list_node_quality(profile);
}

Result<std::string> probe_node_quality_body(CommandCall& call) {
    // The argument still holds JSON, so the typed request is built here and moved into the
    // command.
    auto request = settings_commands::read_node_quality_probe_request(std::get<json::Value>(call.args.at(0)));
    if (!request) return request.failure();
    return settings_commands::probe_node_quality(call.app, *call.states.shared, *call.states.process,
                                                 std::move(request).value());
}

Result<std::string> run_proxy_diagnostics_body(CommandCall& call) {
    return settings_commands::run_proxy_diagnostics(call.app, *call.states.process);
}

Result<std::string> resolve_domain_system_body(CommandCall& call) {
    // Argument 0 is the text to resolve; of the states only process is needed.
    return settings_commands::resolve_domain_system(call.app, *call.states.process, text_arg(call, 0));
}

Result<std::string> ensure_startup_recovery_ready_body(CommandCall& call) {
    return settings_commands::ensure_startup_recovery_ready(call.app);
}

Result<std::string> detect_ipv6_egress_body(CommandCall& call) {
    return settings_commands::detect_ipv6_egress(call.app, *call.states.process);
}

}  // namespace pyrrox::app::dispatcher
