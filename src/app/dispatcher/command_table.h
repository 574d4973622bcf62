// The front end's 78 commands: for each its name (compared byte for byte), its
// arguments with their keys and kinds in reading order, the managed states it
// obtains, whether it takes the application handle, whether it answers inside
// the dispatch (sync) or from a task of its own (async), the subsystem that
// owns its body, and the body. Every row is built; a row without its body
// would answer, after its arguments were read, "{command} is not available in
// this build".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher/arguments.h"
#include "commands/shell/app_handle.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/account/session_store/session_state.h"
#include "runtime_state/runtime_view.h"

namespace pyrrox::app::dispatcher {

// The managed states a command obtains, named by its parameter key.
enum class StateKey { shared, session, process, stats };
std::string_view state_parameter_key(StateKey key);  // "state", "sessionState", "processState", "statsState"
std::string_view state_type_name(StateKey key);      // "SharedState", ...

enum class Mode { sync, async };

enum class Owner {
    network_enforcement,
    runtime_commands,
    application_shell,
    account_session,
    program_routing,
    one_click_diagnostics,
    manual_diagnostics,
};
std::string_view owner_name(Owner owner);

struct CommandStates {
    runtime_state::SharedState* shared = nullptr;
    session_store::SessionState* session = nullptr;
    kernel_process::KernelProcessState* process = nullptr;
    commands::TrafficStatsState* stats = nullptr;
};

struct CommandSpec;

// One call as its body sees it: the arguments in the table's order, the
// states it names, and the application.
struct CommandCall {
    const CommandSpec& spec;
    std::vector<ArgValue> args;
    CommandStates states;
    commands::AppHandle& app;
    // The label of the calling window.
    std::string_view window_label = {};
};

// The answer as JSON text, or the failure text.
using CommandBody = Result<std::string> (*)(CommandCall&);

struct CommandSpec {
    std::string_view name;
    std::span<const ArgSpec> args;
    std::span<const StateKey> states;
    bool app = false;
    Mode mode = Mode::sync;
    Owner owner = Owner::application_shell;
    CommandBody body = nullptr;
    // Whether the body is built; false: it answers that it is not available.
    bool built = false;
};

std::span<const CommandSpec> command_table();
// The command named exactly `name`, or null. No allocation.
const CommandSpec* find_command(std::string_view name);

// The body of a row that has none of its own.
Result<std::string> not_available_body(CommandCall& call);

}  // namespace pyrrox::app::dispatcher
