/*
 * Takes an invocation from its name to its answer. The name is looked up first, then the calling
 * window is checked, and only then does the shared entry routine read arguments, obtain states and
 * run the body. Sync commands do this on the caller's stack, async ones in a task that owns the
 * invocation. The application and the table row are held by reference or pointer throughout, so
 * both must outlive running tasks.
 */
#include "app/dispatcher/dispatcher.h"

#include <memory>

#include "foundation/panic.h"
#include "services/gui/app_context/app_context.h"
#include "services/gui/app_context/application_scheme.h"

namespace pyrrox::app::dispatcher {
namespace {

// For the process key on `clear_runtime_residue` the text reads: state not managed for field
// `processState` on command `clear_runtime_residue`.
std::string state_not_managed(std::string_view command, StateKey key) {
    std::string text = "state not managed for field `";
    text.append(state_parameter_key(key)).append("` on command `").append(command).append("`");
    return text;
}

// Walks the row's keys in order and stops at the first state that is missing. States the row does
// not name stay null, and bodies dereference without checking, so a body may use only the keys in
// its row.
Result<CommandStates> obtain_states(const CommandSpec& spec, const commands::ManagedStates& states) {
    CommandStates obtained;
    for (StateKey key : spec.states) {
        bool found = false;
        switch (key) {
            case StateKey::shared:
                obtained.shared = states.get<runtime_state::SharedState>();
                found = obtained.shared != nullptr;
                break;
            case StateKey::session:
                obtained.session = states.get<session_store::SessionState>();
                found = obtained.session != nullptr;
                break;
            case StateKey::process:
                obtained.process = states.get<kernel_process::KernelProcessState>();
                found = obtained.process != nullptr;
                break;
            case StateKey::stats:
                obtained.stats = states.get<commands::TrafficStatsState>();
                found = obtained.stats != nullptr;
                break;
        }
        if (!found) return fail(state_not_managed(spec.name, key));
    }
    return obtained;
}

// One entry routine for every command: arguments in the table's order, the
// states, the body, the answer. The first failure answers the call.
void run_entry(commands::AppHandle& app, const CommandSpec& spec, platform::Invocation& invocation) {
    if (auto payload = check_optional_arguments_payload(spec.name, spec.args, invocation.payload); !payload) {
        invocation.responder.reject(payload.error());
        return;
    }
    std::vector<ArgValue> args;
    args.reserve(spec.args.size());
    // Bodies pick arguments by index, so entry i of the list must come from entry i of the row.
    for (const ArgSpec& arg : spec.args) {
        auto read = read_argument(spec.name, arg, invocation.payload);
        if (!read) {
            invocation.responder.reject(read.error());
            return;
        }
        args.push_back(std::move(read).value());
    }
    // States come after arguments: a call with both a bad argument and a missing state reports the
    // argument.
    auto states = obtain_states(spec, app.states);
    if (!states) {
        invocation.responder.reject(states.error());
        return;
    }
    // The call refers to the row, the application and the window label without owning them, so a
    // body must not keep it after returning.
    CommandCall call{spec, std::move(args), *states, app, invocation.window_label};
    // Placeholder so the result can be read after the try block; it is never sent, because the
    // body either replaces it or throws, and the catch returns.
    Result<std::string> answer = fail("");
    try {
        answer = spec.body(call);
    } catch (...) {
        // The body's panic: the hook sees it, and the dropped responder rejects
        // the call ("invoke dropped without an answer").
        panic::run_hook(panic::describe(std::current_exception()));
        return;
    }
    if (!answer) {
        invocation.responder.reject(answer.error());
        return;
    }
    invocation.responder.resolve_json(std::move(answer).value());
}

}  // namespace

bool sender_allowed(std::string_view command, const platform::Invocation& invocation) {
    // The main window is decided here alone: on a foreign page it is refused even
    // `close_current_window`.
    if (invocation.window_label == app_context::kMainWindowLabel) {
        return app_context::is_application_origin(invocation.page_url);
    }
    return invocation.window_label == kDocumentViewerLabel && command == "close_current_window";
}

bool handle_invoke(commands::AppHandle& app, platform::Invocation& invocation) {
    const CommandSpec* spec = find_command(invocation.command);
    // The lookup precedes the sender check, so an unknown name yields false from any window and
    // the invocation stays intact for the bridge.
    if (!spec) return false;
    if (!sender_allowed(spec->name, invocation)) {
        std::string text = "Command ";
        text.append(spec->name).append(" is not allowed from this window");
        invocation.responder.reject(std::move(text));
        return true;
    }
    if (spec->mode == Mode::sync) {
        run_entry(app, *spec, invocation);
        return true;
    }
    // From here the caller's invocation is moved from and must not be used. Sharing the pointer
    // keeps the closure copyable whatever the invocation itself permits.
    auto moved = std::make_shared<platform::Invocation>(std::move(invocation));
    app.tasks.spawn([&app, spec, moved] { run_entry(app, *spec, *moved); }).abandon();
    return true;
}

platform::InvokeHandler invoke_handler(commands::AppHandle& app) {
    // Captures the application by reference, so it must outlive the handler.
    return [&app](platform::Invocation& invocation) { return handle_invoke(app, invocation); };
}

}  // namespace pyrrox::app::dispatcher
