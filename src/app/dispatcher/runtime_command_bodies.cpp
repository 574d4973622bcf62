#include "app/dispatcher/runtime_command_bodies.h"

#include "commands/runtime/connect_commands.h"
#include "commands/runtime/node_commands.h"
#include "commands/runtime/runtime_state_command.h"
#include "commands/shell/shell_event_sink.h"

namespace pyrrox::app::dispatcher {
namespace {

namespace runtime = commands::runtime;

// The two arguments of the connecting commands, as the dispatcher read them
// (a target that did not read never gets here).
struct ConnectArguments {
    std::optional<runtime_state::ProgramPolicyTarget> target;
    std::optional<std::uint64_t> expected_revision;
};

Result<ConnectArguments> connect_arguments(const CommandCall& call) {
    ConnectArguments read;
    if (const auto* value = std::get_if<json::Value>(&call.args.at(0))) {
        auto target = runtime::parse_program_policy_target(*value);
        if (!target) return target.failure();
        read.target = std::move(target).value();
    }
    if (const auto* revision = std::get_if<std::uint64_t>(&call.args.at(1))) read.expected_revision = *revision;
    return read;
}

// `nodeId` and the optional `operationId` as the dispatcher read them.
std::pair<std::string, std::optional<std::string>> node_choice(const CommandCall& call) {
    std::optional<std::string> operation;
    if (const auto* text = std::get_if<std::string>(&call.args.at(1))) operation = *text;
    return {std::get<std::string>(call.args.at(0)), std::move(operation)};
}

}  // namespace

Result<json::Value> read_program_policy_target(const json::Value& value) {
    auto target = runtime::parse_program_policy_target(value);
    if (!target) return target.failure();
    return value;
}

Result<std::string> toggle_runtime_body(CommandCall& call) {
    auto args = connect_arguments(call);
    if (!args) return args.failure();
    return runtime::toggle_runtime(call.app, *call.states.shared, args->target, args->expected_revision);
}

Result<std::string> toggle_proxy_body(CommandCall& call) {
    auto args = connect_arguments(call);
    if (!args) return args.failure();
    return runtime::toggle_proxy(call.app, *call.states.shared, args->target, args->expected_revision);
}

Result<std::string> connect_tun_body(CommandCall& call) {
    auto args = connect_arguments(call);
    if (!args) return args.failure();
    return runtime::connect_tun(call.app, *call.states.shared, args->target, args->expected_revision);
}

Result<std::string> disconnect_runtime_body(CommandCall& call) {
    return runtime::disconnect_runtime(call.app, *call.states.shared);
}

Result<std::string> switch_node_body(CommandCall& call) {
    auto [node_id, operation] = node_choice(call);
    return runtime::switch_node(call.app, *call.states.shared, node_id, operation);
}

Result<std::string> select_node_body(CommandCall& call) {
    auto [node_id, operation] = node_choice(call);
    return runtime::select_node(call.app, *call.states.shared, node_id, operation);
}

Result<std::string> get_runtime_state_body(CommandCall& call) {
    commands::ShellEventSink events(call.app.shell);
    auto view = runtime::get_runtime_state(events, *call.states.shared, *call.states.process);
    if (!view) return view.failure();
    return runtime_state::build_runtime_state_payload(*view);
}

}  // namespace pyrrox::app::dispatcher
