/*
 * Adapts the diagnostics commands to the one signature the dispatcher calls. Each body takes its
 * argument by position, turns JSON options into a typed value where the command needs one, and
 * passes on the states its row obtained. Failures are returned as they come; a success must leave
 * as JSON text, so reports are serialized here.
 */
#include "app/dispatcher/diagnostics_command_bodies.h"

#include "commands/diagnostics/full_diagnostics_command.h"
#include "commands/diagnostics/manual_diagnostics_commands.h"
#include "commands/diagnostics/proxy_self_test_command.h"

namespace pyrrox::app::dispatcher {

// Dereferences three states without a check, so the command's row must list shared, process and
// stats; a key left out leaves a null pointer here.
Result<std::string> run_full_diagnostics_body(CommandCall& call) {
    // The dispatcher has read the options against their key table already.
    auto options = one_click::DiagnosticRunOptions::from_value(std::get<json::Value>(call.args.at(0)));
    // Options that do not convert end the call before a run starts.
    if (!options) return options.failure();
    auto report = commands::diagnostics::run_full_diagnostics(call.app, *call.states.shared, *call.states.process,
                                                              *call.states.stats, std::move(options).value());
    if (!report) return report.failure();
    return report->serialize();
}

// Needs only the shared and process states; the options are lent to the command, not moved.
Result<std::string> run_proxy_only_self_test_body(CommandCall& call) {
    // The dispatcher has read the options against their key table already.
    auto options = commands::diagnostics::ProxyOnlySelfTestOptions::from_value(std::get<json::Value>(call.args.at(0)));
    if (!options) return options.failure();
    auto report = commands::diagnostics::run_proxy_only_self_test(call.app, *call.states.shared, *call.states.process,
                                                                  *options);
    if (!report) return report.failure();
    return report->dump();
}

Result<std::string> start_manual_diagnostics_body(CommandCall& call) {
    // The command's text goes out unchanged, so it must already be JSON.
    return commands::diagnostics::start_manual_diagnostics(call.app, *call.states.shared, *call.states.process);
}

Result<std::string> stop_manual_diagnostics_body(CommandCall& call) {
    return commands::diagnostics::stop_manual_diagnostics(call.app, *call.states.shared, *call.states.process);
}

Result<std::string> get_manual_diagnostics_state_body(CommandCall& call) {
    return commands::diagnostics::get_manual_diagnostics_state(call.app);
}

// Uses neither the application nor a state: the converted event is the command's whole input.
Result<std::string> append_manual_diagnostic_event_body(CommandCall& call) {
    // The dispatcher has read the event against its key table already.
    auto input = commands::diagnostics::ManualDiagnosticEventInput::from_value(std::get<json::Value>(call.args.at(0)));
    if (!input) return input.failure();
    return commands::diagnostics::append_manual_diagnostic_event(*input);
}

Result<std::string> open_diagnostic_report_body(CommandCall& call) {
    auto opened = commands::diagnostics::open_diagnostic_report(std::get<std::string>(call.args.at(0)));
    if (!opened) return opened.failure();
    // Success carries no value, and the answer must still parse as JSON, hence the literal null.
    return std::string("null");
}

}  // namespace pyrrox::app::dispatcher
