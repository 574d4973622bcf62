/*
 * Hands the program-routing commands their arguments in the form they expect. Three small helpers
 * read required text, optional text and raw JSON by position, while booleans, numbers and lists
 * are taken directly. No body here uses a managed state: each passes the application handle and
 * its arguments, and returns the command's result unchanged. Positions and kinds must therefore
 * match the command's row exactly.
 */
#include "app/dispatcher/program_routing_command_bodies.h"

#include "commands/program_routing/program_candidates.h"
#include "commands/program_routing/program_connections.h"
#include "commands/program_routing/program_dialogs.h"
#include "commands/program_routing/program_icon.h"
#include "commands/program_routing/program_path_inspection.h"
#include "commands/program_routing/program_routing_freeze.h"
#include "commands/program_routing/program_routing_mode.h"
#include "commands/program_routing/program_routing_retry.h"
#include "commands/program_routing/program_routing_save.h"
#include "commands/program_routing/program_routing_state.h"

namespace pyrrox::app::dispatcher {
namespace {

namespace program_commands = commands::program_routing;

// A missing slot or another kind throws instead of returning a failure. The reference points into
// the call and must not outlive it.
const std::string& program_text_arg(const CommandCall& call, std::size_t index) {
    return std::get<std::string>(call.args.at(index));
}

// Returns a copy, or nothing when the slot holds any other kind, so a wrong kind looks the same as
// an absent value. The slot must still be there: `at` throws past the end.
std::optional<std::string> program_optional_text_arg(const CommandCall& call, std::size_t index) {
    if (const auto* text = std::get_if<std::string>(&call.args.at(index))) return *text;
    return std::nullopt;
}

// Lends the JSON value without copying it; it is valid only while the call exists.
const json::Value& program_value_arg(const CommandCall& call, std::size_t index) {
    return std::get<json::Value>(call.args.at(index));
}

}  // namespace

Result<std::string> confirm_program_routing_body(CommandCall& call) {
    // Both arguments are text, so swapping them in the row would still compile and run, with their
    // meanings exchanged.
    return program_commands::confirm_program_routing(call.app, program_text_arg(call, 0), program_text_arg(call, 1));
}

Result<std::string> choose_program_path_body(CommandCall& call) {
    // With the arguments true, "a" and no third value, the command receives true, "a" and an empty
    // optional.
    return program_commands::choose_program_path(call.app, std::get<bool>(call.args.at(0)), program_text_arg(call, 1),
                                                 program_optional_text_arg(call, 2));
}

Result<std::string> get_program_icon_body(CommandCall& call) {
    return program_commands::get_program_icon(call.app, program_text_arg(call, 0));
}

Result<std::string> inspect_program_path_body(CommandCall& call) {
    return program_commands::inspect_program_path(call.app, program_text_arg(call, 0));
}

Result<std::string> list_running_programs_body(CommandCall& call) {
    return program_commands::list_running_programs(call.app);
}

Result<std::string> list_related_programs_body(CommandCall& call) {
    // The list must be stored as a vector of strings; a JSON array in this slot would throw.
    return program_commands::list_related_programs(call.app, std::get<std::vector<std::string>>(call.args.at(0)));
}

Result<std::string> get_program_connections_body(CommandCall& call) {
    return program_commands::get_program_connections(call.app);
}

Result<std::string> save_program_routing_body(CommandCall& call) {
    // The JSON is passed on as read, so interpreting its contents is left to the command.
    return program_commands::save_program_routing(call.app, program_value_arg(call, 0));
}

Result<std::string> query_program_routing_save_body(CommandCall& call) {
    return program_commands::query_program_routing_save(call.app, program_text_arg(call, 0));
}

Result<std::string> freeze_program_routing_target_body(CommandCall& call) {
    // Reads the exact unsigned 64-bit kind; a number stored as another type would throw, not
    // convert.
    return program_commands::freeze_program_routing_target(call.app, std::get<std::uint64_t>(call.args.at(0)),
                                                           program_value_arg(call, 1), program_text_arg(call, 2));
}

Result<std::string> get_program_routing_state_body(CommandCall& call) {
    return program_commands::get_program_routing_state(call.app);
}

Result<std::string> set_program_routing_enabled_body(CommandCall& call) {
    std::optional<std::uint64_t> required;
    // Absence stays distinct from zero: arguments true, 7, 0 give a required value of 0, while
    // true, 7 and no third value leave it empty.
    if (const auto* revision = std::get_if<std::uint64_t>(&call.args.at(2))) required = *revision;
    return program_commands::set_program_routing_enabled(call.app, std::get<bool>(call.args.at(0)),
                                                         std::get<std::uint64_t>(call.args.at(1)), required);
}

Result<std::string> retry_program_routing_body(CommandCall& call) {
    return program_commands::retry_program_routing(call.app);
}

}  // namespace pyrrox::app::dispatcher
